"""python3 -m vorn.onnx: island graph texts written, the report printed, errors in one line."""

import os
import subprocess
import sys

from requirements import require

np = require("numpy")
require("onnx")

from onnx_builders import model, node  # noqa: E402
from vorn import graph  # noqa: E402

W = np.eye(4, dtype=np.float32)


def frontend(*arguments):
    return subprocess.run([sys.executable, "-m", "vorn.onnx", *map(str, arguments)], capture_output=True, text=True,
                          env=os.environ.copy(), check=False)


def dynamic_model(path):
    m = model([node("MatMul", ["x", "w"], ["h"]), node("Relu", ["h"], ["r"]), node("MatMul", ["r", "w"], ["y"])],
              [("x", ["rows", 4])], [("y", ["rows", 4])], {"w": W})
    path.write_bytes(m.SerializeToString())
    return path


def test_islands_are_written_as_graph_texts_and_the_report_printed(tmp_path):
    path = dynamic_model(tmp_path / "m.onnx")

    run = frontend(path, "--shape", "x=3,4", "-o", tmp_path / "out", "--report")

    assert run.returncode == 0, run.stderr
    assert "nodes: 2 of 3 placed, 1 on the host" in run.stdout
    written = sorted(os.listdir(tmp_path / "out"))
    assert written == ["island0.graph", "island1.graph"]
    first = graph.parse((tmp_path / "out" / "island0.graph").read_text())
    assert [i.name for i in first.inputs] == ["x", "w"]
    assert first.value_shape(first.outputs[0]) == (3, 4)


def test_without_a_directory_only_the_report_is_printed(tmp_path):
    run = frontend(dynamic_model(tmp_path / "m.onnx"), "--shape", "x=2,4")

    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("islands: 2\n")
    assert not list(tmp_path.glob("*.graph"))


def test_errors_are_one_line_and_exit_1(tmp_path):
    for arguments, message in [
        ((tmp_path / "missing.onnx",), "cannot read the model"),
        ((dynamic_model(tmp_path / "m.onnx"),), 'input "x" has a dynamic shape'),
    ]:
        run = frontend(*arguments)
        assert run.returncode == 1
        assert run.stdout == ""
        assert len(run.stderr.splitlines()) == 1 and message in run.stderr, run.stderr

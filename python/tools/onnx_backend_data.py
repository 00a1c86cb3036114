"""ONNX's backend test data (Debian libonnx-testdata) through the frontend, one model at a time.

`check(directory)` imports a model, checks its islands' shapes against ONNX's and, where the
host part is computable, reproduces the recorded outputs; it returns the model's outcome. The
pytest sweep and the coverage table (`python3 python/tools/onnx_coverage.py`) both use it.
"""

import glob
import os

import numpy as np
import onnx
from onnx import numpy_helper

import vorn.onnx

ROOT = "/usr/share/libonnx-testdata/data"
FOLDERS = ("node", "simple", "real", "pytorch-converted", "pytorch-operator")
RTOL, ATOL = 1e-3, 1e-7


def models():
    """(folder, model directory) of every model, sorted."""
    return [(folder, d) for folder in FOLDERS for d in sorted(glob.glob(os.path.join(ROOT, folder, "*"))) if
            os.path.exists(os.path.join(d, "model.onnx"))]


def _tensors(data_set, prefix):
    arrays = []
    paths = glob.glob(os.path.join(data_set, f"{prefix}_*.pb"))
    for path in sorted(paths, key=lambda p: int(p.rsplit("_", 1)[1][:-3])):
        tensor = onnx.TensorProto()
        try:  # sequences and optionals are other messages: they read as broken tensors
            with open(path, "rb") as file:
                tensor.ParseFromString(file.read())
            arrays.append(numpy_helper.to_array(tensor))
        except Exception:  # noqa: BLE001
            arrays.append(None)
    return arrays


def _inputs(model_path):
    """The names of the inputs the test data feeds, and of those among them with dynamic dims."""
    proto = onnx.load(model_path, load_external_data=False)
    initializers = {t.name for t in proto.graph.initializer}
    inputs = [v for v in proto.graph.input if v.name not in initializers]
    dynamic = {v.name for v in inputs if any(not d.HasField("dim_value") for d in v.type.tensor_type.shape.dim)}
    return [v.name for v in inputs], dynamic


class Outcome:
    """`kind` is whole, partly, rejected or skipped; `why` says why for the last two."""

    def __init__(self, kind, why="", placed=0.0):
        self.kind, self.why, self.placed = kind, why, placed


def island_shape_mismatches(result):
    """(island, tensor, island shape, ONNX shape) for every island value whose shape differs."""
    wrong = []
    for number, island in enumerate(result.islands):
        for name, value in island.values.items():
            onnx_shape = result.model.shape(name)
            if "/" in name and name not in result.model.tensors and name not in result.model.constants:
                continue  # a value of the import's own, such as a Gemm's product before its bias
            shape = island.graph.value_shape(value)
            if onnx_shape is not None and tuple(shape) != tuple(onnx_shape):
                wrong.append((number, name, tuple(shape), tuple(onnx_shape)))
    return wrong


def check(directory):
    """The outcome for one model; raises AssertionError where the frontend is wrong."""
    path = os.path.join(directory, "model.onnx")
    data_sets = sorted(glob.glob(os.path.join(directory, "test_data_set_*")))
    names, dynamic = _inputs(path)
    feeds = {}
    if data_sets:
        arrays = _tensors(data_sets[0], "input")
        feeds = dict(zip(names, arrays))
    shapes = {n: list(a.shape) for n, a in feeds.items() if isinstance(a, np.ndarray) and n in dynamic}
    try:
        result = vorn.onnx.import_model(path, shapes=shapes)
    except vorn.onnx.ImportError as error:
        return Outcome("rejected", error.reason)
    wrong = island_shape_mismatches(result)
    assert not wrong, f"island shapes differ from ONNX's: {wrong[:3]}"
    kind = "whole" if result.report.host_nodes == 0 else "partly"
    placed = result.report.placed_fraction
    if not data_sets:
        return Outcome("skipped", "no test data", placed)
    for data_set in data_sets:
        arrays = _tensors(data_set, "input")
        expected = _tensors(data_set, "output")
        if any(not isinstance(a, np.ndarray) for a in arrays + expected):
            return Outcome("skipped", "non-tensor test data", placed)
        try:
            got = vorn.onnx.run(result, dict(zip(names, arrays)))
        except vorn.onnx.Unsupported as error:
            return Outcome("skipped", f"host op {error}", placed)
        for name, want in zip(result.model.outputs, expected):
            have = np.asarray(got[name])
            assert have.shape == want.shape, f"{name}: shape {have.shape}, expected {want.shape}"
            if want.dtype.kind in "fc":
                np.testing.assert_allclose(have.astype(np.float64), want.astype(np.float64), rtol=RTOL, atol=ATOL,
                                           err_msg=name)
            else:
                np.testing.assert_array_equal(have, want, err_msg=name)
    return Outcome(kind, placed=placed)

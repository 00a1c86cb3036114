"""The Python example keeps working: it runs, and the texts it writes read back."""

import os
import pathlib
import subprocess
import sys

from vorn import graph, mid


def test_the_transformer_block_example_writes_texts_that_parse_and_pictures(tmp_path):
    script = pathlib.Path(__file__).parents[2] / "examples" / "python" / "transformer_block.py"
    subprocess.run([sys.executable, str(script), str(tmp_path)], check=True, capture_output=True, env=os.environ)

    block = graph.parse((tmp_path / "block.graph").read_text())
    lowered = mid.parse((tmp_path / "block.mid").read_text())
    assert [str(op.kind).split(" ")[0] for op in block.operations] == [
        "Gemm", "Gemm", "Gemm", "FlashAttention", "Add", "Gelu", "Repeat",
    ]
    assert any(isinstance(op.kind, mid.MidRepeat) and op.kind.count == 4 for op in lowered.operations)
    assert mid.verify(lowered) is None
    assert (tmp_path / "block.graph.dot").read_text().startswith("digraph")
    assert (tmp_path / "block.mid.dot").read_text().startswith("digraph")

"""Damaged models (a byte flipped, a node's input renamed) give ImportError or a valid import."""

import os
import random
import sys

import pytest

from requirements import require

np = require("numpy")
onnx = require("onnx")

import vorn.onnx  # noqa: E402
from vorn.onnx import _host  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from onnx_backend_data import island_shape_mismatches  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(__file__), "onnx_models", "encoder_32x2.onnx")


def outcome(source):
    """"rejected", or "imported" after checking the import is sound: island shapes are ONNX's, and
    the import runs or names the host node it cannot compute or that fails on its values."""
    try:
        result = vorn.onnx.import_model(source)
    except vorn.onnx.ImportError:
        return "rejected"
    assert island_shape_mismatches(result) == []
    rng = np.random.default_rng(1)
    feeds = {name: rng.standard_normal(result.model.shape(name)).astype(np.float32) for name in result.model.inputs}
    try:
        outputs = vorn.onnx.run(result, feeds)
    except (vorn.onnx.Unsupported, vorn.onnx.RunError):
        return "imported"
    for name, expected in host_only(result.model, feeds).items():
        np.testing.assert_allclose(outputs[name], expected, rtol=1e-4, atol=1e-5, err_msg=name)
    return "imported"


def host_only(model, feeds):
    """The model's outputs with every node on the host: what the islands must agree with."""
    values = {**model.constants, **feeds}
    with np.errstate(all="ignore"):
        for node in model.nodes:
            computed = _host.compute(node, [values[n] if n else None for n in node.input], model.opset)
            values.update(zip(node.output, computed))
    return {name: values[name] for name in model.outputs}


@pytest.mark.parametrize("seed", range(4))
def test_flipped_bytes(tmp_path, seed):
    data = bytearray(open(FIXTURE, "rb").read())
    rng = random.Random(seed)
    seen = set()
    for trial in range(15):
        damaged = bytearray(data)
        damaged[rng.randrange(len(damaged))] ^= 1 << rng.randrange(8)
        path = tmp_path / f"flip{trial}.onnx"
        path.write_bytes(bytes(damaged))
        seen.add(outcome(str(path)))
    assert seen <= {"rejected", "imported"}


@pytest.mark.parametrize("seed", range(4))
def test_renamed_inputs(seed):
    original = onnx.load(FIXTURE)
    names = sorted({n for node in original.graph.node for n in node.output} | {"nowhere"})
    rng = random.Random(seed)
    seen = set()
    for _ in range(10):
        mutated = onnx.ModelProto()
        mutated.CopyFrom(original)
        node = rng.choice([n for n in mutated.graph.node if n.input])
        node.input[rng.randrange(len(node.input))] = rng.choice(names)
        seen.add(outcome(mutated))
    assert seen <= {"rejected", "imported"}
    assert "rejected" in seen

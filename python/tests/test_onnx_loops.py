"""Loop and Scan become a repeat only where they fit one exactly; otherwise they stay on the host."""

import pytest

from requirements import require

np = require("numpy")
onnx = require("onnx")

import vorn.onnx  # noqa: E402
from onnx_builders import model, node  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402
from vorn import graph  # noqa: E402

RNG = np.random.default_rng(9)
W = (RNG.standard_normal((4, 4)) / 2).astype(np.float32)
B = RNG.standard_normal(4).astype(np.float32)
STEPS = (RNG.standard_normal((3, 4, 4)) / 2).astype(np.float32)
X = RNG.standard_normal((1, 4)).astype(np.float32)


def loop_model(count=3, use_iteration=False, scan_output=False, condition=True):
    """v <- v @ w + b, `count` times; the body passes its condition through."""
    body_nodes = [node("MatMul", ["v_in", "w"], ["p"]), node("Add", ["p", "b"], ["v_out"]),
                  node("Identity", ["cond_in"], ["cond_out"])]
    outputs = [helper.make_tensor_value_info("cond_out", TensorProto.BOOL, []),
               helper.make_tensor_value_info("v_out", TensorProto.FLOAT, [1, 4])]
    if use_iteration:
        body_nodes[1:2] = [node("Cast", ["i"], ["i_float"], to=TensorProto.FLOAT),
                           node("Add", ["p", "i_float"], ["v_out"])]
    if scan_output:
        body_nodes.append(node("Identity", ["p"], ["each"]))
        outputs.append(helper.make_tensor_value_info("each", TensorProto.FLOAT, [1, 4]))
    body = helper.make_graph(
        body_nodes, "body",
        [helper.make_tensor_value_info("i", TensorProto.INT64, []),
         helper.make_tensor_value_info("cond_in", TensorProto.BOOL, []),
         helper.make_tensor_value_info("v_in", TensorProto.FLOAT, [1, 4])],
        outputs)
    loop_outputs = ["y"] + (["all"] if scan_output else [])
    nodes = [helper.make_node("Loop", ["count", "cond", "x"], loop_outputs, body=body, name="loop")]
    shapes = [("y", [1, 4])] + ([("all", [count, 1, 4])] if scan_output else [])
    return model(nodes, [("x", [1, 4])], shapes, {"count": np.array(count, np.int64), "cond": np.array(condition),
                                                   "w": W, "b": B})


def scan_model(direction=0):
    """state <- state @ steps[t], over the three constant steps."""
    body = helper.make_graph(
        [node("MatMul", ["s_in", "step"], ["s_out"])], "body",
        [helper.make_tensor_value_info("s_in", TensorProto.FLOAT, [1, 4]),
         helper.make_tensor_value_info("step", TensorProto.FLOAT, [4, 4])],
        [helper.make_tensor_value_info("s_out", TensorProto.FLOAT, [1, 4])])
    scan = helper.make_node("Scan", ["x", "steps"], ["y"], body=body, num_scan_inputs=1,
                            scan_input_directions=[direction], name="scan")
    return model([scan], [("x", [1, 4])], [("y", [1, 4])], {"steps": STEPS})


def repeats(result):
    return [op.kind for island in result.islands for op in island.graph.operations
            if isinstance(op.kind, graph.Repeat)]


def test_a_counted_loop_is_a_repeat_and_computes_the_loop():
    result = vorn.onnx.import_model(loop_model())

    (record,) = repeats(result)
    assert (record.count, record.carried_inputs, record.invariant_inputs) == (3, 1, 2)
    expected = X
    for _ in range(3):
        expected = expected @ W + B
    np.testing.assert_allclose(vorn.onnx.run(result, {"x": X})["y"], expected, rtol=1e-5)


def test_a_scan_over_constants_iterates_a_value_sequence():
    result = vorn.onnx.import_model(scan_model())

    (record,) = repeats(result)
    assert record.count == 3 and len(record.iterated_inputs) == 1
    (island,) = result.islands
    assert [len(s.values) for s in island.graph.sequences] == [3]
    np.testing.assert_allclose(vorn.onnx.run(result, {"x": X})["y"], X @ STEPS[0] @ STEPS[1] @ STEPS[2], rtol=1e-5)


@pytest.mark.parametrize(
    "build",
    [lambda: loop_model(use_iteration=True), lambda: loop_model(scan_output=True),
     lambda: loop_model(condition=False), lambda: scan_model(direction=1)],
    ids=["reads the iteration number", "scan output", "condition false", "scan backwards"],
)
def test_a_loop_that_does_not_fit_stays_on_the_host(build):
    with pytest.raises(vorn.onnx.ImportError, match="nothing in the model maps") as raised:
        vorn.onnx.import_model(build())
    assert raised.value.op_type in ("Loop", "Scan")

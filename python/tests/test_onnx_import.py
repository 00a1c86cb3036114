"""What the frontend maps, what it leaves to the host, and how it fails, on models written here."""

import math

import pytest

from requirements import require

np = require("numpy")
onnx = require("onnx")

import vorn  # noqa: E402
import vorn.onnx  # noqa: E402
from onnx_builders import gelu_erf, gelu_tanh, model, node, scalar  # noqa: E402
from vorn import graph  # noqa: E402

RNG = np.random.default_rng(33)
W = RNG.standard_normal((4, 4)).astype(np.float32)


def kinds(result):
    return [type(op.kind).__name__ for island in result.islands for op in island.graph.operations]


def gelu(x):
    return 0.5 * x * (1 + np.vectorize(math.erf)(x / math.sqrt(2)))


def with_product(nodes, constants, out="y"):
    """x @ W feeding `nodes`, which read "h" and write `out`: something always maps."""
    return model([node("MatMul", ["x", "w"], ["h"])] + nodes, [("x", [2, 4])], [(out, [2, 4])], {"w": W, **constants})


@pytest.mark.parametrize(
    "nodes_constants, gelus",
    [
        (gelu_erf("h", "y"), 1),
        (gelu_tanh("h", "y"), 1),
        (gelu_erf("h", "y", half=0.6), 0),
        (gelu_erf("h", "y", root=1.5), 0),
        (gelu_erf("h", "y", one=2.0), 0),
        (gelu_tanh("h", "y", cubic=0.05), 0),
    ],
    ids=["erf", "tanh", "erf 0.6 for 0.5", "erf 1.5 for sqrt 2", "erf 2 for 1", "tanh 0.05 for 0.044715"],
)
def test_gelu_is_matched_only_with_every_constant_right(nodes_constants, gelus):
    result = vorn.onnx.import_model(with_product(*nodes_constants))

    assert kinds(result).count("Gelu") == gelus
    assert result.report.host_nodes == 0 if gelus else set(result.report.host_ops) & {"Erf", "Tanh"}
    x = RNG.standard_normal((2, 4)).astype(np.float32)
    if gelus and "Erf" in str(nodes_constants[0]):
        np.testing.assert_allclose(vorn.onnx.run(result, {"x": x})["y"], gelu(x @ W), rtol=1e-5, atol=1e-6)


def test_the_gelu_operator_maps_in_both_of_its_forms():
    for approximate, maps in [("none", True), ("tanh", True), ("sigmoid", False)]:
        gelu_node = onnx.helper.make_node("Gelu", ["h"], ["y"], domain="com.microsoft", approximate=approximate)
        m = with_product([gelu_node], {})
        m.opset_import.append(onnx.helper.make_opsetid("com.microsoft", 1))
        assert ("Gelu" in kinds(vorn.onnx.import_model(m))) == maps, approximate


def test_a_gelu_whose_inside_is_read_elsewhere_stays_on_the_host():
    nodes, constants = gelu_erf("h", "y")
    m = model([node("MatMul", ["x", "w"], ["h"])] + nodes, [("x", [2, 4])], [("y", [2, 4]), ("g_erf", [2, 4])],
              {"w": W, **constants})
    assert "Gelu" not in kinds(vorn.onnx.import_model(m))


def attention(scale_op="Div", scale=2.0, softmax_axis=-1, perm=(0, 2, 1), query_from_weights=True, shape=(2, 3, 4)):
    """softmax(Q K^T / scale) V, Q = x @ wq (or Q fed directly)."""
    query = "q" if query_from_weights else "x"
    nodes = [node("MatMul", ["x", "wq"], ["q"])] if query_from_weights else []
    nodes += [
        node("Transpose", ["k"], ["kt"], perm=list(perm)),
        node("MatMul", [query, "kt"], ["scores"]),
        node(scale_op, ["scores", "scale"], ["scaled"]),
        node("Softmax", ["scaled"], ["weights"], axis=softmax_axis),
        node("MatMul", ["weights", "v"], ["y"]),
    ]
    shape = list(shape)
    return model(nodes, [("x", shape), ("k", shape), ("v", shape)], [("y", shape)], {"wq": W, "scale": scalar(scale)})


def attention_reference(x, k, v, scale):
    scores = (x @ W) @ np.swapaxes(k, -1, -2) / scale
    weights = np.exp(scores - scores.max(-1, keepdims=True))
    return weights / weights.sum(-1, keepdims=True) @ v


@pytest.mark.parametrize("scale_op, factor", [("Div", 2.0), ("Mul", 0.5)])
def test_attention_becomes_flash_attention_with_the_scale_in_the_query_weights(scale_op, factor):
    result = vorn.onnx.import_model(attention(scale_op, factor))
    feeds = {n: RNG.standard_normal((2, 3, 4)).astype(np.float32) for n in ("x", "k", "v")}

    assert sorted(kinds(result)) == ["FlashAttention", "Gemm"]
    assert result.report.host_nodes == 0
    assert result.derived == {"wq/scaled": "wq"}
    np.testing.assert_allclose(result.parameter_value("wq/scaled"), W * 0.5, rtol=1e-6)
    expected = attention_reference(feeds["x"], feeds["k"], feeds["v"], 2.0)
    np.testing.assert_allclose(vorn.onnx.run(result, feeds)["y"], expected, rtol=1e-5, atol=1e-6)


def test_two_attentions_sharing_a_query_weight_fold_their_own_scales():
    nodes = []
    for tag, scale in (("a", "two"), ("b", "four")):
        nodes += [
            node("MatMul", ["x", "wq"], [f"q{tag}"]),
            node("Transpose", ["k"], [f"kt{tag}"], perm=[0, 2, 1]),
            node("MatMul", [f"q{tag}", f"kt{tag}"], [f"scores{tag}"]),
            node("Div", [f"scores{tag}", scale], [f"scaled{tag}"]),
            node("Softmax", [f"scaled{tag}"], [f"weights{tag}"], axis=-1),
            node("MatMul", [f"weights{tag}", "v"], [f"y{tag}"]),
        ]
    shape = [2, 3, 4]
    m = model(nodes, [("x", shape), ("k", shape), ("v", shape)], [("ya", shape), ("yb", shape)],
              {"wq": W, "two": scalar(2.0), "four": scalar(4.0)})
    result = vorn.onnx.import_model(m)
    feeds = {n: RNG.standard_normal(shape).astype(np.float32) for n in ("x", "k", "v")}

    assert kinds(result).count("FlashAttention") == 2
    outputs = vorn.onnx.run(result, feeds)
    for name, scale in (("ya", 2.0), ("yb", 4.0)):
        expected = attention_reference(feeds["x"], feeds["k"], feeds["v"], scale)
        np.testing.assert_allclose(outputs[name], expected, rtol=1e-5, atol=1e-6)


@pytest.mark.parametrize(
    "arguments",
    [{"softmax_axis": 1}, {"perm": (2, 1, 0), "shape": (4, 4, 4)}, {"query_from_weights": False}, {"scale": 0.0}],
    ids=["softmax over another axis", "transpose of other axes", "scale with nothing to fold into", "zero scale"],
)
def test_attention_that_does_not_fit_is_not_flash_attention(arguments):
    result = vorn.onnx.import_model(attention(**arguments))
    assert "FlashAttention" not in kinds(result)


GEMM_X = RNG.standard_normal((2, 3)).astype(np.float32)
GEMM_B = RNG.standard_normal((3, 4)).astype(np.float32)
GEMM_C = RNG.standard_normal((4,)).astype(np.float32)


@pytest.mark.parametrize(
    "attributes, b, expected",
    [
        ({}, GEMM_B, GEMM_X @ GEMM_B + GEMM_C),
        ({"transB": 1}, GEMM_B.T.copy(), GEMM_X @ GEMM_B + GEMM_C),
        ({"alpha": 2.0, "beta": 0.5}, GEMM_B, 2 * GEMM_X @ GEMM_B + 0.5 * GEMM_C),
        ({"beta": 0.0}, GEMM_B, GEMM_X @ GEMM_B),
    ],
    ids=["plain", "transposed constant B", "alpha and beta folded", "beta 0 drops C"],
)
def test_gemm_maps_folding_what_is_constant(attributes, b, expected):
    m = model([node("Gemm", ["x", "b", "c"], ["y"], **attributes)], [("x", [2, 3])], [("y", [2, 4])],
              {"b": b, "c": GEMM_C})
    result = vorn.onnx.import_model(m)

    assert result.report.host_nodes == 0
    np.testing.assert_allclose(vorn.onnx.run(result, {"x": GEMM_X})["y"], expected, rtol=1e-5)


def test_gemm_of_a_fed_transposed_operand_stays_on_the_host():
    m = model([node("Gemm", ["x", "b"], ["y"], transA=1)], [("x", [3, 2]), ("b", [3, 4])], [("y", [2, 4])])
    with pytest.raises(vorn.onnx.ImportError) as raised:
        vorn.onnx.import_model(m)
    assert (raised.value.node, raised.value.op_type) == ("Gemm_y", "Gemm")


def test_an_add_whose_shape_the_graph_would_change_stays_on_the_host():
    # ONNX broadcasts 0 against 1 to 0, the graph to 1.
    m = model(
        [node("MatMul", ["x", "w"], ["h"]), node("Add", ["e", "one"], ["y"])],
        [("x", [2, 4]), ("e", [0, 4])],
        [("h", [2, 4]), ("y", [0, 4])],
        {"w": W, "one": np.ones((1, 4), np.float32)},
    )
    result = vorn.onnx.import_model(m)

    assert result.report.host_ops == {"Add": 1}
    feeds = {"x": np.ones((2, 4), np.float32), "e": np.zeros((0, 4), np.float32)}
    assert vorn.onnx.run(result, feeds)["y"].shape == (0, 4)


def test_a_host_node_between_products_splits_the_islands_and_runs_between_them():
    m = model(
        [node("MatMul", ["x", "w"], ["a"]), node("Relu", ["a"], ["r"]), node("MatMul", ["r", "w"], ["b"]),
         node("Add", ["b", "a"], ["y"])],
        [("x", [2, 4])], [("y", [2, 4])], {"w": W},
    )
    result = vorn.onnx.import_model(m)
    x = RNG.standard_normal((2, 4)).astype(np.float32)

    assert len(result.islands) == 2
    assert [n.op_type for n in result.host_nodes] == ["Relu"]
    a = x @ W
    np.testing.assert_allclose(vorn.onnx.run(result, {"x": x})["y"], np.maximum(a, 0) @ W + a, rtol=1e-5)


@pytest.mark.parametrize("element, maps", [(onnx.TensorProto.FLOAT16, True), (onnx.TensorProto.DOUBLE, False)])
def test_f16_maps_and_double_stays_on_the_host(element, maps):
    m = model([node("MatMul", ["x", "v"], ["y"])], [("x", [2, 4], element), ("v", [4, 2], element)],
              [("y", [2, 2], element)])
    if maps:
        result = vorn.onnx.import_model(m)
        assert kinds(result) == ["Gemm"]
        assert vorn.onnx.run(result, {"x": np.ones((2, 4), np.float16), "v": np.ones((4, 2), np.float16)})[
            "y"].dtype == np.float16
    else:
        with pytest.raises(vorn.onnx.ImportError, match="nothing in the model maps"):
            vorn.onnx.import_model(m)


def test_an_identity_is_an_alias_and_islands_keep_onnx_names():
    m = model([node("MatMul", ["x", "w"], ["h"]), node("Identity", ["h"], ["y"])], [("x", [2, 4])],
              [("y", [2, 4])], {"w": W})
    (island,) = vorn.onnx.import_model(m).islands

    assert list(island.host_inputs.values()) == ["x"]
    assert list(island.parameters.values()) == ["w"]
    assert [name for _, name in island.outputs] == ["y"]
    assert graph.parse(graph.print(island.graph)) == island.graph


def test_dynamic_dimensions_are_bound_or_named_in_the_error():
    m = model([node("MatMul", ["x", "w"], ["y"])], [("x", ["batch", 4])], [("y", ["batch", 4])], {"w": W})
    with pytest.raises(vorn.onnx.ImportError, match='input "x" has a dynamic shape'):
        vorn.onnx.import_model(m)

    (island,) = vorn.onnx.import_model(m, shapes={"x": [3, 4]}).islands
    assert island.graph.value_shape(island.values["y"]) == (3, 4)


def test_errors_are_import_errors_naming_what_failed(tmp_path):
    garbage = tmp_path / "garbage.onnx"
    garbage.write_bytes(b"\x08\x07not a model")
    bad = model([node("MatMul", ["x", "nowhere"], ["y"])], [("x", [2, 4])], [("y", [2, 4])])
    cases = [
        (str(garbage), "", "cannot read the model|fails the checker"),
        (str(tmp_path / "missing.onnx"), "", "cannot read the model"),
        (bad, "", "fails the checker"),
        (model([node("Relu", ["x"], ["y"])], [("x", [2])], [("y", [2])]), "Relu", "nothing in the model maps"),
    ]
    for source, op_type, message in cases:
        with pytest.raises(vorn.onnx.ImportError, match=message) as raised:
            vorn.onnx.import_model(source)
        assert isinstance(raised.value, vorn.Error)
        assert raised.value.op_type == op_type

"""The reference evaluator against values worked out by hand."""

import math

import pytest

from requirements import require
from vorn import graph

np = require("numpy")

LN3 = math.log(3.0)


def single(kind_inputs, build):
    """A graph of host inputs (name -> shape) and one operation built by `build(g, values)`."""
    g = graph.ComputeGraph()
    values = [g.host_input(name, shape) for name, shape in kind_inputs]
    g.set_outputs([build(g, values)])
    return g


CASES = [
    # (what, inputs as (name, array), build, expected)
    (
        "gemm",
        [("a", [[1, 2], [3, 4]]), ("b", [[5, 6], [7, 8]])],
        lambda g, v: g.gemm(*v),
        [[19, 22], [43, 50]],
    ),
    (
        "gemm broadcasts a missing batch extent",
        [("a", [[[1, 0]], [[0, 2]]]), ("b", [[1, 2], [3, 4]])],
        lambda g, v: g.gemm(*v),
        [[[1, 2]], [[6, 8]]],
    ),
    (
        "add broadcasts 1 against 3",
        [("a", [[1], [10]]), ("b", [1, 2, 3])],
        lambda g, v: g.add(*v),
        [[2, 3, 4], [11, 12, 13]],
    ),
    (
        "add of two rank-0 tensors",
        [("a", 1.5), ("b", 2.0)],
        lambda g, v: g.add(*v),
        3.5,
    ),
    (
        "gelu in its Erf form",
        [("x", [-1.0, 0.0, 1.0, 3.0])],
        lambda g, v: g.inferred_result(graph.OperationKind.Gelu(), v),
        [-0.15865525393145707, 0.0, 0.8413447460685429, 2.99595030590511],
    ),
    (
        "flash attention weighs values by the softmax of unscaled scores",
        [("q", [[LN3, 0.0], [0.0, 0.0]]), ("k", [[1.0, 0.0], [0.0, 1.0]]), ("v", [[1.0, 2.0], [3.0, 4.0]])],
        lambda g, v: g.flash_attention(*v),
        [[1.5, 2.5], [2.0, 3.0]],
    ),
    (
        "flash attention broadcasts key and value over query batches",
        [("q", [[[LN3, 0.0]], [[0.0, LN3]]]), ("k", [[1.0, 0.0], [0.0, 1.0]]), ("v", [[4.0], [8.0]])],
        lambda g, v: g.flash_attention(*v),
        [[[5.0]], [[7.0]]],
    ),
]


@pytest.mark.parametrize("what, inputs, build, expected", CASES, ids=[c[0] for c in CASES])
def test_each_kind_computes_its_hand_worked_value(what, inputs, build, expected):
    arrays = {name: np.array(value, np.float64) for name, value in inputs}
    g = single([(name, a.shape) for name, a in arrays.items()], build)

    (result,) = graph.evaluate(g, arrays, np.float64)

    assert result.dtype == np.float64
    np.testing.assert_allclose(result, np.array(expected, np.float64), rtol=1e-12, atol=1e-12)


def test_batch_extent_zero_against_one_gives_one_as_the_graph_infers():
    g = single([("a", [0, 2, 3]), ("b", [1, 3, 2])], lambda g, v: g.gemm(*v))
    (result,) = graph.evaluate(g, {"a": np.zeros((0, 2, 3)), "b": np.ones((1, 3, 2))})

    assert g.value_shape(g.outputs[0]) == (1, 2, 2)
    assert result.shape == (1, 2, 2)
    assert not result.any()


def test_a_repeat_runs_its_body_once_per_sequence_entry():
    g = graph.ComputeGraph()
    state = g.host_input("state", [1, 2])
    w0 = g.parameter("w0", [2, 2])
    w1 = g.parameter("w1", [2, 2])
    bias = g.parameter("bias", [2])
    weights = g.value_sequence("weights", [w0, w1])

    def body(b, args):
        product = b.gemm(args.carried[0], args.iterated[0])
        return [b.inferred_result(graph.OperationKind.Add(), [product, args.invariants[0]])]

    (result,) = g.repeat(2, [state], [bias], [weights], body)
    g.set_outputs([result, state])
    feeds = {"state": [[1.0, 2.0]], "w0": [[0.0, 1.0], [1.0, 0.0]], "w1": [[2.0, 0.0], [0.0, 3.0]], "bias": [1, -1]}

    # ([1, 2] @ w0 + bias) = [3, 0]; ([3, 0] @ w1 + bias) = [7, -1]
    looped, unchanged = graph.evaluate(g, feeds)

    np.testing.assert_array_equal(looped, [[7.0, -1.0]])
    np.testing.assert_array_equal(unchanged, [[1.0, 2.0]])
    assert looped.dtype == np.float32


def test_float32_rounds_each_result():
    g = single([("a", [1]), ("b", [1])], lambda g, v: g.add(*v))
    feeds = {"a": np.array([1.0]), "b": np.array([2.0**-30])}

    assert graph.evaluate(g, feeds, np.float32)[0][0] == np.float32(1.0)
    assert graph.evaluate(g, feeds, np.float64)[0][0] == 1.0 + 2.0**-30


def test_inputs_are_found_by_value_and_by_unique_name_only():
    g = graph.ComputeGraph()
    a = g.host_input("x", [1])
    b = g.host_input("x", [1])
    g.set_outputs([g.add(a, b)])

    assert graph.evaluate(g, {a: [1.0], b: [2.0]})[0].tolist() == [3.0]
    with pytest.raises(KeyError, match='ValueId\\(0\\) "x"'):
        graph.evaluate(g, {"x": [1.0]})


@pytest.mark.parametrize(
    "feeds, dtype, error, message",
    [
        ({"a": np.zeros(3)}, np.float32, ValueError, "has shape \\(3,\\), the graph says \\(2,\\)"),
        ({}, np.float32, KeyError, "no array for graph input"),
        ({"a": np.zeros(2)}, np.int32, ValueError, "float32 or float64"),
    ],
)
def test_bad_feeds_are_refused(feeds, dtype, error, message):
    g = single([("a", [2])], lambda g, v: g.inferred_result(graph.OperationKind.Gelu(), v))
    with pytest.raises(error, match=message):
        graph.evaluate(g, feeds, dtype)

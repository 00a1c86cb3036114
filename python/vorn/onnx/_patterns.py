"""Subgraphs that are one graph operation: GELU written out in either form, and attention.

Every constant of a pattern is checked (`_match`): a GELU with 0.6 in place of 0.5, or an
attention whose softmax runs over another axis, is not matched and its nodes stay what they are.
"""

import math

from . import _match
from ._load import FLOAT, Tensor

X = "x"
_SQRT2 = math.sqrt(2.0)
_ERF = ("|", ("Erf", ("Div", X, _SQRT2)), ("Erf", ("Mul", X, 1.0 / _SQRT2)))
_CUBE = ("|", ("Pow", X, 3.0), ("Mul", X, ("Mul", X, X)), ("Mul", ("Mul", X, X), X))
_TANH = ("Tanh", ("Mul", ("Add", X, ("Mul", _CUBE, 0.044715)), math.sqrt(2.0 / math.pi)))


def _halves(one_plus):
    """0.5 * x * one_plus, in the orders exporters write it."""
    return (
        "|",
        ("Mul", ("Mul", X, one_plus), 0.5),
        ("Mul", ("Mul", X, 0.5), one_plus),
        ("Mul", X, ("Mul", one_plus, 0.5)),
        ("Div", ("Mul", X, one_plus), 2.0),
    )


GELU = ("|", _halves(("Add", _ERF, 1.0)), _halves(("Add", _TANH, 1.0)))

_SCORES = ("MatMul", "q", ("Transpose", "k"))
ATTENTION = (
    "|",
    ("MatMul", ("Softmax", ("|", ("Div", _SCORES, "s"), ("Mul", _SCORES, "s"))), "v"),
    ("MatMul", ("Softmax", ("MatMul", ("|", ("Div", "q", "s"), ("Mul", "q", "s")), ("Transpose", "k"))), "v"),
    ("MatMul", ("Softmax", _SCORES), "v"),
)


def gelus(planner):
    """Places every GELU whose nodes are free and whose inside nobody else reads."""
    model, ctx = planner.model, planner.context()
    for position, node in enumerate(model.nodes):
        if node.op_type not in ("Mul", "Div") or position in planner.taken:
            continue
        root = node.output[0]
        for binding, covered in _match.matches(ctx, root, GELU):
            x = binding[X]
            if _match.sealed(model, covered, root) and model.shape(x) == model.shape(root):
                if planner.fits("gelu", [x], root):
                    planner.take("gelu", [x], root, covered)
                    break


def _last_axis_softmax(model, node):
    rank = len(model.shape(node.input[0]) or ())
    axis = next((a.i for a in node.attribute if a.name == "axis"), -1 if model.opset >= 13 else 1)
    return rank >= 2 and axis % rank == rank - 1


def _swaps_last_two(model, node):
    rank = len(model.shape(node.input[0]) or ())
    perm = next((list(a.ints) for a in node.attribute if a.name == "perm"), list(range(rank))[::-1])
    return rank >= 2 and perm == list(range(rank - 2)) + [rank - 1, rank - 2]


def _scale(model, nodes, binding):
    """The factor the scores are multiplied by (1 where there is none), or None if not a constant."""
    if "s" not in binding:
        return 1.0
    value = _match.scalar(model, binding["s"])
    if value is None or value == 0.0:
        return None
    return 1.0 / value if any(model.nodes[p].op_type == "Div" for p in nodes) else value


def _scaled_query(planner, query, factor, covered):
    """A query tensor equal to `query` times `factor`, made by scaling the constants it comes from:
    the query itself, or the weight (and bias) of the product that makes it. None if it cannot be."""
    model = planner.model
    if factor == 1.0:
        return query, set()
    if query in model.constants:
        return planner.constant(f"{query}/scaled", model.constants[query] * factor, query), set()
    ctx = planner.context()
    product = ("|", ("Add", ("MatMul", "x", "w"), "b"), ("MatMul", "x", "w"))
    for binding, walked in _match.matches(ctx, query, product):
        w, b = binding["w"], binding.get("b")
        if w not in model.constants or (b is not None and b not in model.constants):
            continue
        readers = model.consumers.get(query, [])
        if not _match.sealed(model, walked, query) or query in model.outputs or any(c not in covered for c in readers):
            continue
        weight = planner.constant(f"{w}/scaled", model.constants[w] * factor, w)
        scaled = planner.fresh(f"{query}/scaled")
        steps = [("gemm", [binding["x"], weight], planner.fresh(f"{query}/product") if b else scaled)]
        if b is not None:
            bias = planner.constant(f"{b}/scaled", model.constants[b] * factor, b)
            steps.append(("add", [steps[0][2], bias], scaled))
        return steps, walked
    return None, None


def attentions(planner):
    """Places softmax(Q K^T * s) V as flash_attention on Q*s, K, V with s folded into Q."""
    model = planner.model
    for position, node in enumerate(model.nodes):
        if node.op_type != "MatMul" or position in planner.taken:
            continue
        root = node.output[0]
        for binding, covered in _match.matches(planner.context(), root, ATTENTION):
            nodes = [model.nodes[p] for p in covered]
            if not _match.sealed(model, covered, root):
                continue
            if not all(_last_axis_softmax(model, n) for n in nodes if n.op_type == "Softmax"):
                continue
            if not all(_swaps_last_two(model, n) for n in nodes if n.op_type == "Transpose"):
                continue
            factor = _scale(model, covered, binding)
            if factor is None:
                continue
            if _place_attention(planner, binding, covered, factor, root):
                break


def _place_attention(planner, binding, covered, factor, root):
    model = planner.model
    q, k, v = binding["q"], binding["k"], binding["v"]
    scaled, walked = _scaled_query(planner, q, factor, covered)
    if scaled is None:
        return False
    steps = [] if isinstance(scaled, str) else scaled
    query = scaled if isinstance(scaled, str) else steps[-1][2]
    for kind, inputs, out in steps:
        shapes = [model.shape(n) for n in inputs]
        if any(s is None for s in shapes):
            return False
        model.tensors.setdefault(out, Tensor(model.shape(q), FLOAT))
        if not planner.fits(kind, inputs, out):
            return False
    model.tensors.setdefault(query, Tensor(model.shape(q), FLOAT))
    if not planner.fits("flash_attention", [query, k, v], root):
        return False
    for kind, inputs, out in steps:
        planner.take(kind, inputs, out, walked)
    planner.take("flash_attention", [query, k, v], root, covered)
    return True

"""Multi-head attention with packed projections, rewritten per head.

Exporters compute Q, K and V of all heads with one product, cut them apart with Slice and split
the heads with Reshape and Transpose, which the graph cannot express. The same computation per
head is: Q_h = X W[:, cols_h] (+ b[cols_h]), likewise K_h and V_h, O_h = flash_attention(Q_h,
K_h, V_h), and the output projection as the sum over heads of O_h Wo[rows_h, :] (+ bo). The
scores' scale is folded into the query columns.

Which columns and rows belong to which head is not guessed from the node types: the data-moving
nodes between the projection and the attention are run on an array of element positions, and the
result must be exactly such a per-head split (each head's query columns the same for every
sequence position, batches laid out as the input's). Anything else is left alone.
"""

import math
from dataclasses import dataclass

import numpy as np

from . import _host, _match
from ._load import FLOAT, Tensor
from ._patterns import _last_axis_softmax, _scale

MOVES = {"Reshape", "Transpose", "Slice", "Squeeze", "Unsqueeze", "Identity", "Flatten"}
_SCORES = ("MatMul", "q", "kt")
CORE = (
    "|",
    ("MatMul", ("Softmax", ("|", ("Div", _SCORES, "s"), ("Mul", _SCORES, "s"))), "v"),
    ("MatMul", ("Softmax", ("MatMul", ("|", ("Div", "q", "s"), ("Mul", "q", "s")), "kt")), "v"),
    ("MatMul", ("Softmax", _SCORES), "v"),
)
PROJECTION = ("|", ("Add", ("MatMul", "x", "w"), "b"), ("Add", "b", ("MatMul", "x", "w")), ("MatMul", "x", "w"))


class _Miss(Exception):
    """This attention is not a per-head split; it stays as it is."""


def _is_move(planner, position):
    node = planner.model.nodes[position]
    return (node.op_type in MOVES and node.domain in ("", "ai.onnx") and position not in planner.taken
            and all(n in planner.model.constants for n in node.input[1:] if n))


def _positions(planner, tensor, chain):
    """Runs the data-moving nodes `chain` on the element positions of `tensor`."""
    model = planner.model
    index = np.arange(math.prod(model.shape(tensor)), dtype=np.int64).reshape(model.shape(tensor))
    for position in chain:
        node = model.nodes[position]
        index = _host.compute(node, [index] + [model.constants.get(n) for n in node.input[1:]], model.opset)[0]
    return index


def _back(planner, ctx, tensor):
    """The tensor the moves ending in `tensor` start from, and those moves in running order."""
    chain = []
    while ctx.producer.get(tensor) is not None and _is_move(planner, ctx.producer[tensor]):
        chain.append(ctx.producer[tensor])
        tensor = planner.model.nodes[chain[-1]].input[0]
    return tensor, chain[::-1]


def _projection(planner, ctx, source):
    """(input, weight [E, C], bias or None, covered) where `source` = input @ weight (+ bias)."""
    model = planner.model
    for binding, covered in _match.matches(ctx, source, PROJECTION):
        w, b = model.constants.get(binding["w"]), model.constants.get(binding.get("b", ""))
        if w is not None and w.ndim == 2 and ("b" not in binding or (b is not None and b.shape == (w.shape[1],))):
            return binding["x"], w, b, covered
    raise _Miss


def _rows(planner, ctx, x):
    """The batch-major input behind `x` and the map from rows of `x` to its rows."""
    model = planner.model
    shape = model.shape(x)
    position = ctx.producer.get(x)
    rows = np.arange(math.prod(shape[:-1]))
    if position is not None and model.nodes[position].op_type == "Transpose" and position not in planner.taken:
        node = model.nodes[position]
        perm = next((list(a.ints) for a in node.attribute if a.name == "perm"), [])
        if perm and perm[-1] == len(perm) - 1:
            index = _positions(planner, node.input[0], [position])
            return node.input[0], index.reshape(-1, shape[-1])[:, 0] // shape[-1], {position}
    return x, rows, set()


def _split(index, channels, rows, sequence):
    """Per batch-head b: its batch n(b) in the input and its columns; the moves must give
    [b, l, d] = P[n(b) * sequence + l, cols(b)[d]]."""
    index = index.reshape(-1, *index.shape[-2:])
    column, row = index % channels, rows[index // channels]
    if not (column == column[:, :1, :]).all() or not (row == row[:, :, :1]).all():
        raise _Miss
    start = row[:, 0, 0]
    if index.shape[1] != sequence or (start % sequence).any():
        raise _Miss
    if not (row[:, :, 0] == start[:, None] + np.arange(sequence)).all():
        raise _Miss
    return start // sequence, column[:, 0, :]


def heads(planner):
    model = planner.model
    for position, node in enumerate(model.nodes):
        if node.op_type != "MatMul" or position in planner.taken:
            continue
        for binding, covered in _match.matches(planner.context(), node.output[0], CORE):
            try:
                _rewrite(planner, binding, covered, node.output[0])
                break
            except (_Miss, _host.Unsupported, IndexError, ValueError):
                continue  # positions that do not move as a per-head split: not this rewrite


@dataclass
class _Side:
    """What one of Q, K and V is made of."""

    input: str  # the batch-major tensor the projection reads
    weight: np.ndarray  # [E, C], all heads
    bias: np.ndarray | None  # [C]
    batch: np.ndarray  # per batch-head b, its batch in the input
    columns: np.ndarray  # per b, its columns of the weight
    nodes: set  # the projection and the moves after it
    transposes: set  # a transpose in front of the projection, taken where nothing else reads it


def _side(planner, ctx, tensor, transposed=False):
    source, chain = _back(planner, ctx, tensor)
    if planner.model.shape(source) is None or len(planner.model.shape(source)) < 2:
        raise _Miss
    x, weight, bias, covered = _projection(planner, ctx, source)
    base, rows, transposes = _rows(planner, ctx, x)
    index = _positions(planner, source, chain)
    index = np.swapaxes(index, -1, -2) if transposed else index
    batch, columns = _split(index, weight.shape[1], rows, planner.model.shape(base)[-2])
    return _Side(base, weight, bias, batch, columns, set(chain) | covered, transposes)


def _rewrite(planner, binding, core, root):
    model, ctx = planner.model, planner.context()
    if not all(_last_axis_softmax(model, model.nodes[p]) for p in core if model.nodes[p].op_type == "Softmax"):
        raise _Miss
    factor = _scale(model, core, binding)
    sides = [_side(planner, ctx, binding["q"]), _side(planner, ctx, binding["kt"], True),
             _side(planner, ctx, binding["v"])]
    query, key, value = sides
    if factor is None or not (query.batch == key.batch).all() or not (query.batch == value.batch).all():
        raise _Miss
    heads = {}  # the query columns of a head -> its batch-heads b
    for b, cols in enumerate(map(tuple, query.columns)):
        heads.setdefault(cols, []).append(b)
    head_of = np.empty(len(query.batch), np.int64)
    batches = math.prod(model.shape(query.input)[:-2])
    for h, members in enumerate(heads.values()):
        head_of[members] = h
        if sorted(query.batch[members]) != list(range(batches)):
            raise _Miss
        if len({tuple(key.columns[b]) for b in members}) != 1 or len({tuple(value.columns[b]) for b in members}) != 1:
            raise _Miss
    out = _output(planner, ctx, root, query.batch, head_of, len(heads), model.shape(query.input)[:-1])
    covered = set(core) | out["covered"]
    for side in sides:
        covered |= side.nodes
    for side in sides:
        covered |= {p for p in side.transposes
                    if all(c in covered for c in model.consumers.get(model.nodes[p].output[0], []))}
    if not _match.sealed(model, covered, out["tensor"]):
        raise _Miss
    _place(planner, sides, factor, heads, out, covered)


def _output(planner, ctx, root, batch_of, head_of, head_count, rows_shape):
    """The output projection after the attention and the tensor laid out as the graph's sum."""
    model = planner.model
    chain, tensor = [], root
    while len(model.consumers.get(tensor, [])) == 1 and _is_move(planner, model.consumers[tensor][0]):
        chain.append(model.consumers[tensor][0])
        tensor = model.nodes[chain[-1]].output[0]
    if len(model.consumers.get(tensor, [])) != 1 or model.consumers[tensor][0] in planner.taken:
        raise _Miss
    position = model.consumers[tensor][0]
    node = model.nodes[position]
    attrs = _host.attributes(node)
    weight = model.constants.get(node.input[1]) if len(node.input) > 1 else None
    if weight is None or weight.ndim != 2 or node.input[0] != tensor:
        raise _Miss
    covered, bias = set(chain) | {position}, None
    if node.op_type == "Gemm" and not attrs.get("transA", 0) and attrs.get("alpha", 1.0) == 1.0:
        weight = weight.T if attrs.get("transB", 0) else weight
        if len(node.input) > 2 and node.input[2] and attrs.get("beta", 1.0) == 1.0:
            bias = model.constants.get(node.input[2])
        elif len(node.input) > 2 and node.input[2]:
            raise _Miss
    elif node.op_type != "MatMul":
        raise _Miss
    projected = node.output[0]
    index = _positions(planner, root, chain).reshape(-1, weight.shape[0])
    _, sequence, width = model.shape(root)[-3:] if len(model.shape(root)) >= 3 else (1, *model.shape(root))
    b, l, d = index // (sequence * width), (index // width) % sequence, index % width
    n, h = batch_of[b], head_of[b]
    if not ((n == n[:, :1]).all() and (l == l[:, :1]).all() and (h == h[:1]).all() and (d == d[:1]).all()):
        raise _Miss
    pairs = list(zip(h[0], d[0]))
    if len(set(pairs)) != head_count * width or len(pairs) != head_count * width:
        raise _Miss
    rows = []
    for head in range(head_count):  # the head's rows of the projection, in the order of its d
        mine = [(d_, e) for e, (h_, d_) in enumerate(pairs) if h_ == head]
        rows.append(weight[[e for _, e in sorted(mine)]])
    order = n[:, 0] * sequence + l[:, 0]
    if sorted(order) != list(range(len(order))):
        raise _Miss
    return _layout(planner, projected, bias, rows, order, rows_shape, weight.shape[1], covered)


def _layout(planner, projected, bias, rows, order, rows_shape, width, covered):
    """Follows moves after the projection to the tensor that is [batch..., sequence, width]."""
    model = planner.model
    if bias is None and len(model.consumers.get(projected, [])) == 1:
        position = model.consumers[projected][0]
        node = model.nodes[position]
        other = [n for n in node.input if n != projected]
        if node.op_type == "Add" and len(other) == 1 and other[0] in model.constants and position not in planner.taken:
            bias, projected = model.constants[other[0]], node.output[0]
            covered = covered | {position}
    inverse = np.empty_like(order)
    inverse[order] = np.arange(len(order))
    expected = (inverse[:, None] * width + np.arange(width)).reshape(*rows_shape, width)
    tensor, chain, found = projected, [], None
    while True:
        if model.shape(tensor) is not None and tuple(model.shape(tensor)) == expected.shape:
            if (_positions(planner, projected, chain) == expected).all():
                found = (tensor, list(chain))
        consumers = model.consumers.get(tensor, [])
        if len(consumers) != 1 or not _is_move(planner, consumers[0]) or tensor in model.outputs:
            break
        chain.append(consumers[0])
        tensor = model.nodes[consumers[0]].output[0]
    if found is None or (bias is not None and bias.shape != (width,)):
        raise _Miss
    return {"tensor": found[0], "covered": covered | set(found[1]), "rows": rows, "bias": bias}


def _place(planner, sides, factor, heads, out, covered):
    model, root = planner.model, out["tensor"]
    shape = tuple(model.shape(root))
    steps, total = [], None
    for h, cols in enumerate(heads):
        made = []
        for name, side in zip("qkv", sides):
            x, weight, bias = side.input, side.weight, side.bias
            scale = factor if name == "q" else 1.0
            picked = list(side.columns[heads[cols][0]])
            w = planner.constant(f"{root}/head{h}/{name}.weight", weight[:, picked] * scale, root)
            value = planner.fresh(f"{root}/head{h}/{name}")
            extent = tuple(model.shape(x)[:-1]) + (len(picked),)
            if bias is None:
                steps.append(("gemm", [x, w], value, extent))
            else:
                product = planner.fresh(f"{value}.product")
                steps.append(("gemm", [x, w], product, extent))
                b = planner.constant(f"{root}/head{h}/{name}.bias", bias[picked] * scale, root)
                steps.append(("add", [product, b], value, extent))
            made.append(value)
        attention = planner.fresh(f"{root}/head{h}/attention")
        steps.append(("flash_attention", made, attention, shape[:-1] + (sides[2].columns.shape[1],)))
        w = planner.constant(f"{root}/head{h}/out.weight", out["rows"][h], root)
        product = planner.fresh(f"{root}/head{h}/out")
        steps.append(("gemm", [attention, w], product, shape))
        if total is not None:
            summed = planner.fresh(f"{root}/head{h}/sum")
            steps.append(("add", [total, product], summed, shape))
            product = summed
        total = product
    if out["bias"] is not None:
        b = planner.constant(f"{root}/out.bias", out["bias"], root)
        steps.append(("add", [total, b], root, shape))
    else:
        steps[-1] = steps[-1][:2] + (root, shape)
    for _, _, value, extent in steps:
        if value != root:
            model.tensors[value] = Tensor(extent, FLOAT)
    for kind, inputs, value, _ in steps:
        if not planner.fits(kind, inputs, value):
            raise _Miss
    for kind, inputs, value, _ in steps:
        planner.take(kind, inputs, value, covered)

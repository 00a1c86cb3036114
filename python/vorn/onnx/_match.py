"""Matching expression patterns against the live nodes of a model.

A pattern is a variable name (a str: any tensor, the same one wherever the name recurs), a float
(a constant tensor of one element equal to it within a relative 1e-6, float32's rounding of the
written constants), a tuple ("Op", operand patterns...) for a node of that type, or ("|", p, q...)
for alternatives. Add and Mul match their operands in either order. A match covers the nodes it
walked; `sealed` then checks that nothing outside sees the tensors inside.
"""

import numpy as np


class Context:
    def __init__(self, model, taken):
        self.model = model
        self.taken = taken  # positions of nodes already placed
        self.producer = {name: p for p, node in enumerate(model.nodes) for name in node.output if name}


def scalar(model, name):
    """The one value of a constant of one element, or None."""
    value = model.constants.get(name)
    if value is None or value.size != 1 or not np.issubdtype(value.dtype, np.number):
        return None
    return float(value.reshape(-1)[0])


def _match(ctx, tensor, pattern, binding, covered):
    if isinstance(pattern, str):
        if pattern not in binding:
            yield {**binding, pattern: tensor}, covered
        elif binding[pattern] == tensor:
            yield binding, covered
        return
    if isinstance(pattern, float):
        value = scalar(ctx.model, tensor)
        if value is not None and abs(value - pattern) <= 1e-6 * abs(pattern):
            yield binding, covered
        return
    if pattern[0] == "|":
        for alternative in pattern[1:]:
            yield from _match(ctx, tensor, alternative, binding, covered)
        return
    op, *operands = pattern
    position = ctx.producer.get(tensor)
    if position is None or position in ctx.taken or position in covered:
        return
    node = ctx.model.nodes[position]
    inputs = list(node.input)
    if node.op_type != op or node.domain not in ("", "ai.onnx") or len(inputs) != len(operands):
        return
    orders = [operands, operands[::-1]] if op in ("Add", "Mul") and len(operands) == 2 else [operands]
    for order in orders:
        yield from _match_all(ctx, inputs, order, binding, covered | {position})


def _match_all(ctx, tensors, patterns, binding, covered):
    if not patterns:
        yield binding, covered
        return
    for bound, walked in _match(ctx, tensors[0], patterns[0], binding, covered):
        yield from _match_all(ctx, tensors[1:], patterns[1:], bound, walked)


def matches(ctx, tensor, pattern):
    """Every (binding, covered positions) under which `pattern` produces `tensor`."""
    yield from _match(ctx, tensor, pattern, {}, frozenset())


def sealed(model, covered, root):
    """True when every tensor made inside `covered`, except `root`, is read only inside it."""
    for position in covered:
        for name in model.nodes[position].output:
            if name == root or not name:
                continue
            if name in model.outputs or any(c not in covered for c in model.consumers.get(name, [])):
                return False
    return True

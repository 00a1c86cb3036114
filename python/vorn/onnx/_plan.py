"""Deciding what runs on the tiles: the device operations that stand for ONNX nodes.

A device operation is one graph operation (`gemm`, `add`, `gelu`, `flash_attention`, or `alias`
for an Identity, which needs no operation) on named tensors. Each accounts for a set of ONNX
nodes; a node is placed when some device operation accounts for it. Every operation is checked
against ONNX before it is taken: its operands are F32 or F16 with static shapes, and the shape
the graph infers for it equals the shape ONNX inferred, so the broadcasting rules never differ
unseen (the graph broadcasts 0 against 1 to 1, ONNX to 0; such a node stays on the host).
"""

import math
from dataclasses import dataclass

import numpy as np

from .. import graph
from . import _match
from ._load import FLOAT, FLOAT16, Tensor

KINDS = {
    "gemm": graph.OperationKind.Gemm,
    "add": graph.OperationKind.Add,
    "gelu": graph.OperationKind.Gelu,
    "flash_attention": graph.OperationKind.FlashAttention,
}


@dataclass
class DeviceOp:
    kind: str  # a key of KINDS, "alias" or "repeat"
    inputs: list  # tensor names
    output: str
    nodes: frozenset  # positions of the ONNX nodes it accounts for
    results: tuple = ()  # a repeat's results, one per carried value (`output` is the first)
    body: dict | None = None  # a repeat's count, arguments, yields, body operations, sequences

    def produced(self):
        return self.results or (self.output,)


def inferred_shape(kind, shapes):
    """The shape the graph gives `kind` on operands of these shapes, or None if it refuses them."""
    if kind == "alias":
        return tuple(shapes[0])
    probe = graph.ComputeGraph()
    values = [probe.host_input("operand", list(s)) for s in shapes]
    try:
        return tuple(probe.value_shape(probe.inferred_result(KINDS[kind](), values)))
    except graph.GraphError:
        return None


class Planner:
    def __init__(self, model):
        self.model = model
        self.taken = set()
        self.ops = []
        self.derived = {}  # name of a parameter folded at import -> what it was made from
        self.names = set(model.tensors) | set(model.constants) | set(model.inputs)
        self.names |= {name for node in model.nodes + model.folded for name in node.output}

    def fresh(self, name):
        """`name`, or `name#N` where the model already uses it: a made-up tensor never shadows one."""
        candidate, number = name, 1
        while candidate in self.names:
            candidate, number = f"{name}#{number}", number + 1
        self.names.add(candidate)
        return candidate

    def fits(self, kind, inputs, output):
        model = self.model
        shapes = [model.shape(n) for n in inputs]
        if any(s is None for s in shapes) or model.shape(output) is None:
            return False
        if not all(model.is_float(n) for n in inputs) or not model.is_float(output):
            return False
        return inferred_shape(kind, shapes) == tuple(model.shape(output))

    def take(self, kind, inputs, output, nodes):
        self.ops.append(DeviceOp(kind, list(inputs), output, frozenset(nodes)))
        self.taken.update(nodes)

    def constant(self, name, value, source):
        """A parameter computed at import (a folded transpose or scale), named after its source."""
        name = self.fresh(name)
        self.model.constants[name] = np.ascontiguousarray(value)
        self.derived[name] = source
        return name

    def context(self):
        return _match.Context(self.model, self.taken)


def _gemm_node(planner, position, node, attrs):
    """Gemm: A' = A or A^T, B' = alpha * (B or B^T), Y = A' B' (+ beta C); transposes and scales
    only where the operand is a constant that can be folded."""
    model = planner.model
    a, b = node.input[0], node.input[1]
    c = node.input[2] if len(node.input) > 2 and node.input[2] else None
    alpha, beta = attrs.get("alpha", 1.0), attrs.get("beta", 1.0)
    for name, flag in ((a, "transA"), (b, "transB")):
        if attrs.get(flag, 0) and name not in model.constants:
            return False
    if alpha != 1.0 and b not in model.constants:
        return False
    if attrs.get("transA", 0):
        a = planner.constant(f"{a}/transposed", model.constants[a].T, a)
    if attrs.get("transB", 0) or alpha != 1.0:
        value = model.constants[b].T if attrs.get("transB", 0) else model.constants[b]
        b = planner.constant(f"{b}/{node.name or position}", value * np.asarray(alpha, value.dtype), b)
    out = node.output[0]
    if c is None or beta == 0.0:
        if not planner.fits("gemm", [a, b], out):
            return False
        planner.take("gemm", [a, b], out, {position})
        return True
    if beta != 1.0:
        if c not in model.constants:
            return False
        c = planner.constant(f"{c}/{node.name or position}", model.constants[c] * np.asarray(beta, np.float32), c)
    product = planner.fresh(f"{out}/product")
    shapes = [model.shape(a), model.shape(b)]
    if any(s is None for s in shapes):
        return False
    model.tensors[product] = Tensor(inferred_shape("gemm", shapes), FLOAT)
    if not planner.fits("gemm", [a, b], product) or not planner.fits("add", [product, c], out):
        return False
    planner.take("gemm", [a, b], product, {position})
    planner.take("add", [product, c], out, {position})
    return True


def single_node(planner, position, node, attributes):
    """Places one node by itself where its operator maps; False where it stays on the host."""
    if node.domain not in ("", "ai.onnx", "com.microsoft") or position in planner.taken:
        return False
    inputs, out = list(node.input), node.output[0] if node.output else ""
    op = node.op_type
    if node.domain == "com.microsoft" and op != "Gelu":
        return False
    if op == "MatMul" or op == "Add":
        kind = "gemm" if op == "MatMul" else "add"
        if planner.fits(kind, inputs, out):
            planner.take(kind, inputs, out, {position})
            return True
        return False
    if op == "Gemm":
        return _gemm_node(planner, position, node, attributes(node))
    if op == "Identity" and planner.fits("alias", inputs, out):
        planner.take("alias", inputs, out, {position})
        return True
    if op == "Gelu" and attributes(node).get("approximate", b"none") in (b"none", "none", b"tanh", "tanh"):
        if planner.fits("gelu", inputs, out):
            planner.take("gelu", inputs, out, {position})
            return True
    return False


def flops(model, node):
    """Floating-point operations of a node: 2 M N K (times batches) for a product, one per output
    element otherwise (a rough but uniform measure for the report)."""
    out = model.shape(node.output[0]) if node.output else None
    if out is None:
        return 0
    elements = math.prod(out)
    if node.op_type in ("MatMul", "Gemm"):
        a = model.shape(node.input[0])
        if a is None or not a:
            return 0
        inner = a[0] if node.op_type == "Gemm" and any(at.name == "transA" and at.i for at in node.attribute) else a[-1]
        return 2 * elements * inner
    return elements


__all__ = ["DeviceOp", "FLOAT", "FLOAT16", "Planner", "flops", "inferred_shape", "single_node"]

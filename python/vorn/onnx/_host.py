"""The host fallback: the ONNX operators numpy computes simply, for the nodes left to the host and
for folding constants at import. An operator or attribute outside this set raises Unsupported;
the caller decides what that means (a model that cannot be run, a constant that stays a node).
"""

import math

import numpy as np
from onnx import helper, mapping, numpy_helper

_erf = np.frompyfunc(math.erf, 1, 1)


class Unsupported(Exception):
    """The host evaluator does not compute this node."""


def attributes(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def _axes(attrs, inputs, position):
    """Axes from an attribute (older opsets) or from an input (newer ones); None when absent."""
    if "axes" in attrs:
        return [int(a) for a in attrs["axes"]]
    if len(inputs) > position and inputs[position] is not None:
        return [int(a) for a in np.asarray(inputs[position]).reshape(-1)]
    return None


def _reduce(function):
    def reduce(attrs, inputs):
        x = inputs[0]
        axes = _axes(attrs, inputs, 1)
        if axes is None and attrs.get("noop_with_empty_axes", 0):
            return [x]
        axes = tuple(range(x.ndim)) if not axes else tuple(a % max(x.ndim, 1) for a in axes)
        return [np.asarray(function(x, axis=axes, keepdims=bool(attrs.get("keepdims", 1))), x.dtype)]

    return reduce


def _unary(function):
    return lambda attrs, inputs: [np.asarray(function(inputs[0])).astype(inputs[0].dtype)]


def _binary(function):
    return lambda attrs, inputs: [np.asarray(function(inputs[0], inputs[1]))]


def _softmax(attrs, inputs, opset, log=False):
    x = inputs[0]
    axis = attrs.get("axis", -1 if opset >= 13 else 1) % max(x.ndim, 1)
    if opset >= 13:
        shifted = x - x.max(axis=axis, keepdims=True)
        exp = np.exp(shifted)
        total = exp.sum(axis=axis, keepdims=True)
        return [(shifted - np.log(total) if log else exp / total).astype(x.dtype)]
    rows = x.reshape(int(np.prod(x.shape[:axis])), -1)
    (result,) = _softmax({"axis": 1}, [rows], 13, log)
    return [result.reshape(x.shape)]


def _gemm(attrs, inputs):
    a, b = inputs[0], inputs[1]
    a = a.T if attrs.get("transA", 0) else a
    b = b.T if attrs.get("transB", 0) else b
    result = attrs.get("alpha", 1.0) * (a.astype(np.float64) @ b.astype(np.float64))
    if len(inputs) > 2 and inputs[2] is not None:
        result = result + attrs.get("beta", 1.0) * inputs[2]
    return [result.astype(a.dtype)]


def _reshape(attrs, inputs):
    x, shape = inputs[0], [int(d) for d in inputs[1]]
    if not attrs.get("allowzero", 0):
        shape = [x.shape[i] if d == 0 else d for i, d in enumerate(shape)]
    return [x.reshape(shape)]


def _slice(attrs, inputs, opset):
    x = inputs[0]
    if opset < 10:
        starts, ends = attrs["starts"], attrs["ends"]
        axes = attrs.get("axes", list(range(len(starts))))
        steps = [1] * len(starts)
    else:
        starts, ends = [int(v) for v in inputs[1]], [int(v) for v in inputs[2]]
        axes = [int(v) for v in inputs[3]] if len(inputs) > 3 and inputs[3] is not None else list(range(len(starts)))
        steps = [int(v) for v in inputs[4]] if len(inputs) > 4 and inputs[4] is not None else [1] * len(starts)
    index = [slice(None)] * x.ndim
    for start, end, axis, step in zip(starts, ends, axes, steps):
        extent = x.shape[axis]
        clamp = (lambda v: min(max(v, -1), extent - 1)) if step < 0 else (lambda v: min(max(v, 0), extent))
        start = clamp(start + extent if start < 0 else start)
        end = clamp(end + extent if end < 0 else end)
        index[axis % x.ndim] = slice(start, None if step < 0 and end < 0 else end, step)
    return [x[tuple(index)]]


def _squeeze(attrs, inputs):
    axes = _axes(attrs, inputs, 1)
    x = inputs[0]
    if axes is None:
        return [np.squeeze(x)]
    return [np.squeeze(x, axis=tuple(a % x.ndim for a in axes))]


def _unsqueeze(attrs, inputs):
    x = inputs[0]
    axes = sorted(a % (x.ndim + len(_axes(attrs, inputs, 1))) for a in _axes(attrs, inputs, 1))
    for axis in axes:
        x = np.expand_dims(x, axis)
    return [x]


def _split(attrs, inputs, outputs):
    x, axis = inputs[0], attrs.get("axis", 0)
    sizes = attrs.get("split") or (list(inputs[1]) if len(inputs) > 1 and inputs[1] is not None else None)
    if sizes is None:
        return np.split(x, outputs, axis=axis)
    return np.split(x, np.cumsum(sizes)[:-1], axis=axis)


def _layer_norm(attrs, inputs):
    x = inputs[0].astype(np.float64)
    axes = tuple(range(attrs.get("axis", -1) % x.ndim, x.ndim))
    mean = x.mean(axis=axes, keepdims=True)
    variance = ((x - mean) ** 2).mean(axis=axes, keepdims=True)
    result = (x - mean) / np.sqrt(variance + attrs.get("epsilon", 1e-5)) * inputs[1]
    if len(inputs) > 2 and inputs[2] is not None:
        result = result + inputs[2]
    return [result.astype(inputs[0].dtype)]


def _gelu(attrs, inputs):
    x = inputs[0].astype(np.float64)
    if attrs.get("approximate", b"none") in (b"tanh", "tanh"):
        result = 0.5 * x * (1 + np.tanh(math.sqrt(2 / math.pi) * (x + 0.044715 * x**3)))
    else:
        result = 0.5 * x * (1 + _erf(x / math.sqrt(2)).astype(np.float64))
    return [result.astype(inputs[0].dtype)]


def _transpose(attrs, inputs):
    return [np.transpose(inputs[0], attrs.get("perm"))]


def _cast(attrs, inputs):
    return [inputs[0].astype(mapping.TENSOR_TYPE_TO_NP_TYPE[attrs["to"]])]


def _constant(attrs, inputs):
    if "value" in attrs:
        return [numpy_helper.to_array(attrs["value"])]
    for name, dtype in (("value_float", np.float32), ("value_int", np.int64)):
        if name in attrs:
            return [np.array(attrs[name], dtype)]
    for name, dtype in (("value_floats", np.float32), ("value_ints", np.int64)):
        if name in attrs:
            return [np.array(list(attrs[name]), dtype)]
    raise Unsupported("Constant of this attribute")


def _constant_of_shape(attrs, inputs):
    fill = numpy_helper.to_array(attrs["value"]) if "value" in attrs else np.zeros(1, np.float32)
    return [np.full([int(d) for d in inputs[0]], fill.reshape(-1)[0], fill.dtype)]


def _flatten(attrs, inputs):
    x, axis = inputs[0], attrs.get("axis", 1)
    axis = axis + x.ndim if axis < 0 else axis
    return [x.reshape(int(np.prod(x.shape[:axis])), -1)]


def _concat(attrs, inputs):
    return [np.concatenate(inputs, axis=attrs["axis"])]


def _gather(attrs, inputs):
    return [np.take(inputs[0], inputs[1].astype(np.int64), axis=attrs.get("axis", 0))]


def _matmul(attrs, inputs):
    return [np.matmul(inputs[0].astype(np.float64), inputs[1]).astype(np.result_type(inputs[0], inputs[1]))]


def _range(attrs, inputs):
    start, limit, delta = (np.asarray(v).reshape(()) for v in inputs)
    return [np.arange(start, limit, delta).astype(start.dtype)]


def _clip(attrs, inputs):
    low = inputs[1] if len(inputs) > 1 and inputs[1] is not None else attrs.get("min", -np.inf)
    high = inputs[2] if len(inputs) > 2 and inputs[2] is not None else attrs.get("max", np.inf)
    return [np.clip(inputs[0], low, high).astype(inputs[0].dtype)]


def _variadic(function):
    def apply(attrs, inputs):
        result = inputs[0]
        for other in inputs[1:]:
            result = function(result, other)
        return [result]

    return apply


_SIMPLE = {
    "Identity": lambda attrs, inputs: [inputs[0]],
    "Add": _binary(np.add),
    "Sub": _binary(np.subtract),
    "Mul": _binary(np.multiply),
    "Pow": lambda attrs, inputs: [np.power(inputs[0], inputs[1]).astype(inputs[0].dtype)],
    "Equal": _binary(np.equal),
    "Less": _binary(np.less),
    "Greater": _binary(np.greater),
    "And": _binary(np.logical_and),
    "Or": _binary(np.logical_or),
    "Where": lambda attrs, inputs: [np.where(*inputs)],
    "Max": _variadic(np.maximum),
    "Min": _variadic(np.minimum),
    "Sum": _variadic(np.add),
    "Neg": _unary(np.negative),
    "Abs": _unary(np.abs),
    "Sqrt": _unary(np.sqrt),
    "Exp": _unary(np.exp),
    "Log": _unary(np.log),
    "Tanh": _unary(np.tanh),
    "Sin": _unary(np.sin),
    "Cos": _unary(np.cos),
    "Reciprocal": _unary(np.reciprocal),
    "Relu": _unary(lambda x: np.maximum(x, 0)),
    "Sigmoid": _unary(lambda x: 1 / (1 + np.exp(-x))),
    "Erf": _unary(lambda x: _erf(x.astype(np.float64)).astype(np.float64)),
    "Not": _unary(np.logical_not),
    "Floor": _unary(np.floor),
    "Ceil": _unary(np.ceil),
    "Shape": lambda attrs, inputs: [np.array(inputs[0].shape, np.int64)],
    "Size": lambda attrs, inputs: [np.array(inputs[0].size, np.int64)],
    "Expand": lambda attrs, inputs: [inputs[0] * np.ones([int(d) for d in inputs[1]], inputs[0].dtype)],
    "ReduceMean": _reduce(np.mean),
    "ReduceSum": _reduce(np.sum),
    "ReduceMax": _reduce(np.max),
    "ReduceMin": _reduce(np.min),
    "Gemm": _gemm,
    "MatMul": _matmul,
    "Reshape": _reshape,
    "Squeeze": _squeeze,
    "Unsqueeze": _unsqueeze,
    "Transpose": _transpose,
    "Cast": _cast,
    "Constant": _constant,
    "ConstantOfShape": _constant_of_shape,
    "Flatten": _flatten,
    "Concat": _concat,
    "Gather": _gather,
    "Range": _range,
    "Clip": _clip,
    "LayerNormalization": _layer_norm,
    "Gelu": _gelu,
}


def compute(node, inputs, opset):
    """The outputs of `node` on numpy `inputs` (None for an omitted optional input)."""
    if node.domain not in ("", "ai.onnx") and not (node.domain == "com.microsoft" and node.op_type == "Gelu"):
        raise Unsupported(f"domain {node.domain}")
    attrs = attributes(node)
    op = node.op_type
    if op == "Div":
        a, b = inputs
        result = a // b if np.issubdtype(a.dtype, np.integer) else a / b
        return [np.asarray(result).astype(np.result_type(a, b))]
    if op in ("Softmax", "LogSoftmax"):
        return _softmax(attrs, inputs, opset, op == "LogSoftmax")
    if op == "Slice":
        return _slice(attrs, inputs, opset)
    if op == "Split":
        return _split(attrs, inputs, len(node.output))
    if op == "Dropout":
        return [inputs[0], np.ones(inputs[0].shape, bool)][: len(node.output)]
    function = _SIMPLE.get(op)
    if function is None:
        raise Unsupported(op)
    return [np.asarray(r) for r in function(attrs, inputs)]

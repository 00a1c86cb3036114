"""The reference meaning of a compute graph on numpy arrays: what every operation kind computes.

Each operation is computed in float64 and its result cast to the evaluation's element type, so a
float32 evaluation rounds once per operation, as a kernel that accumulates in a wider type would.
Leading (batch) extents broadcast by the graph's rule, not numpy's: 1 stretches to the other
side's extent, and an extent of 0 against 1 gives 1. Such an operand has no elements to stretch;
it counts as zeros there, the value an empty sum has.
"""

import math

import numpy as np

from . import _vorn

_graph = _vorn.graph
_erf = np.frompyfunc(math.erf, 1, 1)


def _broadcast_extents(left, right):
    """The graph's right-aligned rule; the builder has already rejected every clash."""
    rank = max(len(left), len(right))
    left = (1,) * (rank - len(left)) + tuple(left)
    right = (1,) * (rank - len(right)) + tuple(right)
    return tuple(max(a, b) if 1 in (a, b) else a for a, b in zip(left, right))


def _stretch(array, leading, inner):
    """`array` with all but its last `inner` extents brought to `leading`; an extent of 0 that
    meets 1 counts as one row of zeros."""
    body, tail = array.shape[: array.ndim - inner], array.shape[array.ndim - inner :]
    body = (1,) * (len(leading) - len(body)) + body
    array = array.reshape(body + tail)
    if any(have == 0 and want == 1 for have, want in zip(body, leading)):
        array = np.zeros(tuple(max(have, want) if have == 0 else have for have, want in zip(body, leading)) + tail)
    return np.broadcast_to(array, tuple(leading) + tail)


def _gemm(left, right):
    batch = _broadcast_extents(left.shape[:-2], right.shape[:-2])
    return np.matmul(_stretch(left, batch, 2), _stretch(right, batch, 2))


def _add(left, right):
    shape = _broadcast_extents(left.shape, right.shape)
    return _stretch(left, shape, 0) + _stretch(right, shape, 0)


def _gelu(x):
    return 0.5 * x * (1.0 + _erf(x / math.sqrt(2.0)).astype(np.float64))


def _flash_attention(query, key, value):
    kv = _broadcast_extents(key.shape[:-2], value.shape[:-2])
    batch = _broadcast_extents(query.shape[:-2], kv)
    query, key, value = (_stretch(t, batch, 2) for t in (query, key, value))
    scores = np.matmul(query, np.swapaxes(key, -1, -2))
    scores = np.exp(scores - scores.max(axis=-1, keepdims=True, initial=-np.inf))
    weights = scores / scores.sum(axis=-1, keepdims=True)
    return np.matmul(weights, value)


_KERNELS = {
    _graph.OperationKind.Gemm: _gemm,
    _graph.OperationKind.Add: _add,
    _graph.OperationKind.Gelu: _gelu,
    _graph.OperationKind.FlashAttention: _flash_attention,
}


def _run(operations, values, sequences, dtype):
    """Runs `operations` in order; `values` maps ValueId number -> float64 array and grows."""
    for operation in operations:
        arguments = [values[v.number] for v in operation.inputs]
        kind = operation.kind
        if isinstance(kind, _graph.Repeat):
            results = _repeat(kind, arguments, sequences, values, dtype)
        else:
            results = [np.asarray(_KERNELS[type(kind)](*arguments), np.float64).astype(dtype).astype(np.float64)]
        for value, result in zip(operation.results, results):
            values[value.number] = result


def _repeat(record, arguments, sequences, outer, dtype):
    carried = arguments[: record.carried_inputs]
    invariants = arguments[record.carried_inputs : record.carried_inputs + record.invariant_inputs]
    body = record.body
    for iteration in range(record.count):
        iterated = [outer[sequences[s.index()].values[iteration].number] for s in record.iterated_inputs]
        scope = {a.number: x for a, x in zip(body.arguments, carried + invariants + iterated)}
        _run(body.operations, scope, sequences, dtype)
        carried = [scope[y.number] for y in body.yields]
    return carried


def evaluate(graph, inputs, dtype=np.float32):
    """The graph's outputs, in order, as arrays of `dtype` (float32 or float64).

    `inputs` maps every graph input, by its ValueId or by its name (where the name is unique), to
    an array of the input's shape. Raises KeyError for an input not given and ValueError for a
    wrong shape or element type.
    """
    dtype = np.dtype(dtype)
    if dtype not in (np.float32, np.float64):
        raise ValueError(f"evaluation is in float32 or float64, not {dtype}")
    names = {}
    for record in graph.inputs:
        names[record.name] = None if record.name in names else record.value
    values = {}
    for record in graph.inputs:
        if record.value in inputs:
            given = inputs[record.value]
        elif names[record.name] is not None and record.name in inputs:
            given = inputs[record.name]
        else:
            raise KeyError(f"no array for graph input {record.value} \"{record.name}\"")
        array = np.asarray(given)
        if array.shape != tuple(record.shape):
            raise ValueError(f"input \"{record.name}\" has shape {array.shape}, the graph says {tuple(record.shape)}")
        values[record.value.number] = array.astype(dtype).astype(np.float64)
    _run(graph.operations, values, graph.sequences, dtype)
    return tuple(values[v.number].astype(dtype) for v in graph.outputs)

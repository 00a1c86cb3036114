"""Loop and Scan as `repeat`, where they fit it exactly.

A repeat runs a fixed count of iterations over carried values, with invariant values and value
sequences (one entry per iteration), and yields the carried values only. So a Loop fits when its
trip count is a constant of at least 1, its condition is absent or a constant true and the body
passes it through unchanged, the body does not read the iteration number and makes no scan
outputs. A Scan fits when it runs forward over axis 0 of constant scan inputs (each slice becomes
a parameter of a value sequence) and makes no scan outputs. In both, every node of the body must
map; the body's constants and the outer tensors it reads become invariants.
"""

import numpy as np
import onnx
from onnx import numpy_helper, shape_inference

from . import _host
from ._islands import topological
from ._load import Model, fold, link, tensor_of, used_names
from ._plan import DeviceOp


class _Miss(Exception):
    """This loop does not fit a repeat."""


def _body_shapes(outer, body, argument_shapes):
    """ONNX's inferred shapes inside the body, its arguments bound, the outer tensors it reads as
    inputs of their own."""
    standalone = onnx.GraphProto()
    standalone.CopyFrom(body)
    for value in standalone.input:
        if value.name in argument_shapes:
            dims = value.type.tensor_type.shape.dim
            del dims[:]
            for extent in argument_shapes[value.name]:
                dims.add().dim_value = extent
    inner = {n for node in body.node for n in node.output} | {v.name for v in body.input}
    inner |= {t.name for t in body.initializer}
    for name in dict.fromkeys(n for node in body.node for n in used_names(node) if n not in inner):
        shape = outer.shape(name)
        if shape is None:
            raise _Miss
        kind = outer.constants[name].dtype if name in outer.constants else None
        element = onnx.mapping.NP_TYPE_TO_TENSOR_TYPE[kind] if kind is not None else outer.tensors[name].elem_type
        standalone.input.append(onnx.helper.make_tensor_value_info(name, element, list(shape)))
    proto = onnx.helper.make_model(standalone, opset_imports=outer.proto.opset_import)
    inferred = shape_inference.infer_shapes(proto, check_type=True, strict_mode=True).graph
    return {v.name: tensor_of(v) for v in list(inferred.input) + list(inferred.value_info) + list(inferred.output)}


def _body_plan(planner, body, argument_shapes, dropped=()):
    """The device operations of a body whose nodes all map (but those `dropped`), planned as a model
    of its own."""
    from ._place import place  # a body is placed as a whole model is

    outer = planner.model
    tensors = dict(outer.tensors)
    tensors.update(_body_shapes(outer, body, argument_shapes))
    constants = dict(outer.constants)
    constants.update((t.name, numpy_helper.to_array(t)) for t in body.initializer)
    nodes = [n for i, n in enumerate(body.node) if i not in dropped]
    model = Model(outer.proto, outer.opset, nodes, tensors, constants, list(argument_shapes),
                  [o.name for o in body.output])
    link(fold(model))
    if not model.nodes:
        raise _Miss
    inner = place(model)
    if len(inner.taken) != len(model.nodes):
        raise _Miss
    planner.derived.update(inner.derived)
    return model, _ordered(inner.ops)


def _ordered(ops):
    """The operations in dependency order (patterns are found in any order)."""
    producer = {op.output: i for i, op in enumerate(ops)}
    preds = {i: sorted({producer[n] for n in op.inputs if n in producer}) for i, op in enumerate(ops)}
    return [ops[i] for i in topological(preds)]


def _external(body_model, ops, arguments):
    """Tensors the body's operations read from outside the body, in order of first use."""
    made = {op.output for op in ops} | set(arguments)
    seen = []
    for op in ops:
        seen.extend(n for n in op.inputs if n not in made and n not in seen)
    return seen


def _repeat(planner, position, node, count, carried, arguments, yields, body, sequences, outputs, dropped=()):
    model = planner.model
    shapes = [model.shape(n) for n in carried]
    if any(s is None for s in shapes) or not all(model.is_float(n) for n in carried):
        raise _Miss
    argument_shapes = dict(zip(arguments, shapes + [s[1:] for s in sequences_shapes(model, sequences)]))
    body_model, body_ops = _body_plan(planner, body, argument_shapes, dropped)
    for name, shape in zip(yields, shapes):
        if body_model.shape(name) != tuple(shape):
            raise _Miss
    for name, shape in zip(outputs, shapes):
        if model.shape(name) is not None and model.shape(name) != tuple(shape):
            raise _Miss
    invariants = _external(body_model, body_ops, arguments)
    for name in invariants:
        if name in body_model.constants and name not in model.constants:
            model.constants[name] = body_model.constants[name]
            planner.names.add(name)
        if model.shape(name) is None:
            raise _Miss
    entries = []
    for name in sequences:
        value = model.constants[name]
        entries.append([planner.constant(f"{name}/{i}", value[i], name) for i in range(count)])
    op = DeviceOp("repeat", list(carried) + invariants, outputs[0], frozenset({position}))
    op.results = tuple(outputs)
    op.body = {"count": count, "carried": len(carried), "arguments": list(arguments), "yields": list(yields),
               "ops": body_ops, "sequences": entries}
    planner.ops.append(op)
    planner.taken.add(position)


def sequences_shapes(model, names):
    return [tuple(model.constants[n].shape) for n in names]


def _loop(planner, position, node):
    model = planner.model
    body = next(a.g for a in node.attribute if a.name == "body")
    trip, condition, carried = node.input[0], node.input[1] if len(node.input) > 1 else "", list(node.input[2:])
    count = model.constants.get(trip) if trip else None
    if count is None or count.size != 1 or int(count.reshape(-1)[0]) < 1 or not carried:
        raise _Miss
    if condition and not (condition in model.constants and bool(model.constants[condition].reshape(-1)[0])):
        raise _Miss
    names = [i.name for i in body.input]
    if len(body.output) != 1 + len(carried) or len(names) != 2 + len(carried):
        raise _Miss
    iteration, condition_in = names[0], names[1]
    condition_out = body.output[0].name
    passes = {i for i, n in enumerate(body.node)
              if n.op_type == "Identity" and list(n.input) == [condition_in] and list(n.output) == [condition_out]}
    if condition_out != condition_in and not passes:
        raise _Miss
    if any(iteration in used_names(n) or condition_in in used_names(n)
           for i, n in enumerate(body.node) if i not in passes):
        raise _Miss
    _repeat(planner, position, node, int(count.reshape(-1)[0]), carried, names[2:],
            [o.name for o in body.output[1:]], body, [], list(node.output), passes)


def _scan(planner, position, node):
    model = planner.model
    attrs = _host.attributes(node)
    scans = attrs.get("num_scan_inputs", 0)
    if model.opset < 9 or scans < 1:
        raise _Miss
    if any(int(a) != 0 for a in list(attrs.get("scan_input_axes", [])) + list(attrs.get("scan_input_directions", []))):
        raise _Miss  # only forward over axis 0 is one sequence entry per iteration
    body = attrs["body"]
    carried, sequences = list(node.input[: len(node.input) - scans]), list(node.input[len(node.input) - scans:])
    if not carried or len(body.output) != len(carried) or not all(s in model.constants for s in sequences):
        raise _Miss
    lengths = {model.constants[s].shape[0] if model.constants[s].ndim else 0 for s in sequences}
    if len(lengths) != 1 or min(lengths) < 1 or any(not np.issubdtype(model.constants[s].dtype, np.floating)
                                                     for s in sequences):
        raise _Miss
    _repeat(planner, position, node, lengths.pop(), carried, [i.name for i in body.input],
            [o.name for o in body.output], body, sequences, list(node.output))


def loops(planner):
    for position, node in enumerate(planner.model.nodes):
        if node.op_type not in ("Loop", "Scan") or node.domain not in ("", "ai.onnx") or position in planner.taken:
            continue
        try:
            (_loop if node.op_type == "Loop" else _scan)(planner, position, node)
        except (_Miss, KeyError, IndexError, ValueError, _host.Unsupported):
            continue  # stays on the host

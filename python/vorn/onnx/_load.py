"""Reading a model: load, check, bind dynamic dimensions, infer shapes and fold constants.

The result is a `Model`: the live nodes in topological order, what is known of every tensor (its
shape where static, its element type) and the value of every constant, folded ones included. The
frontend decides placement on this view only; nothing in it refers back to a file.
"""

import copy
from dataclasses import dataclass, field

import numpy as np
import onnx
from onnx import numpy_helper, shape_inference

from . import _host
from ._errors import ImportError

FLOAT, FLOAT16 = onnx.TensorProto.FLOAT, onnx.TensorProto.FLOAT16


@dataclass
class Tensor:
    shape: tuple | None  # None: rank or some extent unknown
    elem_type: int  # 0 for a non-tensor (sequence, optional, map) or an unknown type


@dataclass
class Model:
    proto: onnx.ModelProto
    opset: int
    nodes: list  # live NodeProtos in topological order
    tensors: dict  # name -> Tensor
    constants: dict  # name -> np.ndarray
    inputs: list  # graph inputs fed by the caller, in order
    outputs: list  # graph output names, in order
    folded: list = field(default_factory=list)  # nodes computed at import
    consumers: dict = field(default_factory=dict)  # tensor name -> list of node positions

    def is_float(self, name):
        return self.tensors.get(name, Tensor(None, 0)).elem_type in (FLOAT, FLOAT16) or (
            name in self.constants and self.constants[name].dtype in (np.float32, np.float16)
        )

    def shape(self, name):
        if name in self.constants:
            return tuple(self.constants[name].shape)
        tensor = self.tensors.get(name)
        return tensor.shape if tensor else None


def _read(source):
    try:
        if isinstance(source, onnx.ModelProto):
            return copy.deepcopy(source)
        return onnx.load(str(source))
    except Exception as error:  # noqa: BLE001 - every way a file can fail to decode
        raise ImportError(f"cannot read the model: {type(error).__name__}: {error}") from None


def tensor_of(value_info):
    kind = value_info.type.WhichOneof("value")
    if kind != "tensor_type":
        return Tensor(None, 0)
    tensor = value_info.type.tensor_type
    if not tensor.HasField("shape"):
        return Tensor(None, tensor.elem_type)
    dims = tensor.shape.dim
    static = all(d.HasField("dim_value") for d in dims)
    return Tensor(tuple(d.dim_value for d in dims) if static else None, tensor.elem_type)


def _bind(graph, shapes, initializers):
    """Writes the given shapes into the inputs; fails naming the first input left dynamic."""
    for value in graph.input:
        if value.name in initializers or value.type.WhichOneof("value") != "tensor_type":
            continue
        dims = value.type.tensor_type.shape.dim
        if value.name in shapes:
            given = [int(d) for d in shapes[value.name]]
            if len(given) != len(dims) and value.type.tensor_type.HasField("shape"):
                raise ImportError(f'input "{value.name}" has rank {len(dims)}, shapes= gives {len(given)}')
            del dims[:]
            for extent in given:
                dims.add().dim_value = extent
        elif not value.type.tensor_type.HasField("shape") or any(not d.HasField("dim_value") for d in dims):
            raise ImportError(
                f'input "{value.name}" has a dynamic shape: bind it with shapes={{"{value.name}": [...]}}')


def used_names(node):
    """The tensors a node reads, those its subgraphs read from the outer scope included."""
    names = [n for n in node.input if n]
    for attribute in node.attribute:
        for body in ([attribute.g] if attribute.HasField("g") else []) + list(attribute.graphs):
            inner = {n for sub in body.node for n in sub.output} | {v.name for v in body.input}
            inner |= {t.name for t in body.initializer}
            names.extend(n for sub in body.node for n in used_names(sub) if n not in inner)
    return names


def fold(model):
    """Computes every node whose inputs are all constants (Shape also of a static tensor)."""
    live = []
    for node in model.nodes:
        inputs = [name for name in node.input if name]
        static_shape = node.op_type == "Shape" and len(node.attribute) == 0 and model.shape(node.input[0]) is not None
        if node.op_type in ("Loop", "Scan", "If") or not (static_shape or all(n in model.constants for n in inputs)):
            live.append(node)
            continue
        if static_shape:
            outputs = [np.array(model.shape(node.input[0]), np.int64)]
        else:
            try:
                outputs = _host.compute(node, [model.constants.get(n) if n else None for n in node.input], model.opset)
            except Exception:  # noqa: BLE001 - a constant the host cannot compute stays a node
                live.append(node)
                continue
        model.constants.update((name, np.asarray(v)) for name, v in zip(node.output, outputs) if name)
        model.folded.append(node)
    model.nodes = live
    return model


def load(source, shapes=None):
    proto = _read(source)
    shapes = dict(shapes or {})
    try:
        onnx.checker.check_model(proto)
        initializers = {t.name: numpy_helper.to_array(t) for t in proto.graph.initializer}
        _bind(proto.graph, shapes, initializers)
        proto = shape_inference.infer_shapes(proto, check_type=True, strict_mode=True)
    except ImportError:
        raise
    except Exception as error:  # noqa: BLE001 - the checker's and inference's own errors
        message = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
        raise ImportError(f"the model fails the checker: {message}") from None
    graph = proto.graph
    opset = next((o.version for o in proto.opset_import if o.domain in ("", "ai.onnx")), 1)
    tensors = {}
    for value in list(graph.input) + list(graph.value_info) + list(graph.output):
        tensors[value.name] = tensor_of(value)
    model = Model(
        proto=proto,
        opset=opset,
        nodes=list(graph.node),
        tensors=tensors,
        constants=initializers,
        inputs=[v.name for v in graph.input if v.name not in initializers],
        outputs=[v.name for v in graph.output],
    )
    fold(model)
    return link(model)


def link(model):
    """Records who reads each tensor; after folding, since folded nodes read nothing at run time."""
    model.consumers = {}
    for position, node in enumerate(model.nodes):
        for name in used_names(node):
            model.consumers.setdefault(name, []).append(position)
    return model

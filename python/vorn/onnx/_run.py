"""Running an import: islands through the reference evaluator, host nodes through numpy."""

import numpy as np
from onnx import mapping

from .. import graph
from . import _host
from ._errors import RunError


def _declared_dtype(model, name):
    tensor = model.tensors.get(name)
    if tensor is None or not tensor.elem_type:
        return None
    return mapping.TENSOR_TYPE_TO_NP_TYPE[tensor.elem_type]


def run(result, feeds):
    """The model's outputs, {name: array}, for `feeds` ({input name: array}). Islands are evaluated
    in float32 and their outputs cast to the tensor's ONNX type; host nodes run on numpy. Raises
    Unsupported for a host node the fallback does not compute, RunError for one that fails on its
    values, and KeyError for a missing feed."""
    model = result.model
    env = dict(model.constants)
    for name in model.inputs:
        env[name] = np.asarray(feeds[name])
    for kind, index in result.steps:
        if kind == "host":
            node = model.nodes[index]
            try:
                with np.errstate(all="ignore"):  # ONNX's arithmetic gives inf and nan as numpy does
                    outputs = _host.compute(node, [env[n] if n else None for n in node.input], model.opset)
            except _host.Unsupported:
                raise
            except Exception as error:  # noqa: BLE001 - whatever numpy says of a broken model
                raise RunError(f"{type(error).__name__}: {error}", node.name, node.op_type) from None
            env.update((name, value) for name, value in zip(node.output, outputs) if name)
            continue
        island = result.islands[index]
        inputs = {v: env[name] for v, name in island.host_inputs.items()}
        inputs.update((v, env[name]) for v, name in island.parameters.items())
        values = graph.evaluate(island.graph, inputs, np.float32)
        for (_, name), array in zip(island.outputs, values):
            dtype = _declared_dtype(model, name)
            env[name] = array.astype(dtype) if dtype is not None else array
    return {name: env[name] for name in model.outputs}

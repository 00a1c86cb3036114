"""Small ONNX models written node by node, for the frontend's tests."""

import numpy as np
from onnx import TensorProto, helper, numpy_helper

F32 = TensorProto.FLOAT


def model(nodes, inputs, outputs, constants=None, opset=14):
    """inputs and outputs: (name, shape) in float32, or (name, shape, element type); constants:
    {name: array}, stored as initializers."""

    def info(entry):
        name, shape, *kind = entry
        return helper.make_tensor_value_info(name, kind[0] if kind else F32, shape)

    initializers = [numpy_helper.from_array(np.asarray(v), name) for name, v in (constants or {}).items()]
    graph = helper.make_graph(nodes, "test", [info(i) for i in inputs], [info(o) for o in outputs], initializers)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])


def node(op, inputs, outputs, **attributes):
    return helper.make_node(op, inputs, outputs, name=f"{op}_{outputs[0]}", **attributes)


def scalar(value):
    return np.array(value, np.float32)


def gelu_erf(x, out, half=0.5, root=2**0.5, one=1.0):
    """The Erf form as torch exports it: Mul(Mul(x, Add(Erf(Div(x, root)), one)), half)."""
    nodes = [
        node("Div", [x, "root"], ["g_scaled"]),
        node("Erf", ["g_scaled"], ["g_erf"]),
        node("Add", ["g_erf", "one"], ["g_sum"]),
        node("Mul", [x, "g_sum"], ["g_product"]),
        node("Mul", ["g_product", "half"], [out]),
    ]
    return nodes, {"root": scalar(root), "one": scalar(one), "half": scalar(half)}


def gelu_tanh(x, out, cubic=0.044715):
    """The Tanh form: 0.5 x (1 + tanh(sqrt(2/pi) (x + cubic x^3)))."""
    nodes = [
        node("Pow", [x, "three"], ["t_cube"]),
        node("Mul", ["t_cube", "cubic"], ["t_cubic"]),
        node("Add", [x, "t_cubic"], ["t_inner"]),
        node("Mul", ["t_inner", "root"], ["t_scaled"]),
        node("Tanh", ["t_scaled"], ["t_tanh"]),
        node("Add", ["t_tanh", "one"], ["t_sum"]),
        node("Mul", ["half", x], ["t_half"]),
        node("Mul", ["t_half", "t_sum"], [out]),
    ]
    constants = {"three": scalar(3.0), "cubic": scalar(cubic), "root": scalar((2 / np.pi) ** 0.5),
                 "one": scalar(1.0), "half": scalar(0.5)}
    return nodes, constants

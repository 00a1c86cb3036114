"""The one error of the ONNX frontend."""

from .. import Error


def _where(node, op_type):
    return f'node "{node}" ({op_type}): ' if node or op_type else ""


class ImportError(Error):  # noqa: A001 - the frontend's own name, reached as vorn.onnx.ImportError
    """A model that cannot be read, fails the checker, leaves a dimension unbound or has nothing
    that maps. ``node`` and ``op_type`` name the node at fault ("" for the model as a whole),
    ``reason`` says why; the message reads ``node "N" (Op): reason``."""

    def __init__(self, reason, node="", op_type=""):
        self.kind = "Import"
        self.node, self.op_type, self.reason = node, op_type, reason
        super().__init__(f"{_where(node, op_type)}{reason}")


class RunError(Error):
    """A host node that fails on the values it receives: a model that passes ONNX's checks but
    does not compute (a Reshape to a shape of another size, say). Named as ImportError names."""

    def __init__(self, reason, node="", op_type=""):
        self.kind = "Run"
        self.node, self.op_type, self.reason = node, op_type, reason
        super().__init__(f"{_where(node, op_type)}{reason}")

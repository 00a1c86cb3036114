"""The one error of the ONNX frontend."""

from .. import Error


class ImportError(Error):  # noqa: A001 - the frontend's own name, reached as vorn.onnx.ImportError
    """A model that cannot be read, fails the checker, leaves a dimension unbound or has nothing
    that maps. ``node`` and ``op_type`` name the node at fault ("" for the model as a whole),
    ``reason`` says why; the message reads ``node "N" (Op): reason``."""

    def __init__(self, reason, node="", op_type=""):
        self.kind = "Import"
        self.node, self.op_type, self.reason = node, op_type, reason
        where = f'node "{node}" ({op_type}): ' if node or op_type else ""
        super().__init__(f"{where}{reason}")

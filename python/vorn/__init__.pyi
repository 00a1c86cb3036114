from . import emit as emit, exchange as exchange, graph as graph, mid as mid, place as place, sim as sim

__version__: str


class Error(Exception):
    kind: str

class ParseError(Error):
    line: int
    column: int
    message: str

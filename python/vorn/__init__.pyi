from . import emit as emit, exchange as exchange, graph as graph, mid as mid, sim as sim

__version__: str

def chunk_cache_bytes() -> int: ...
def chunk_cache_limit() -> int: ...
def set_chunk_cache_limit(bytes: int) -> None: ...
def release_chunk_cache() -> None: ...

class Error(Exception):
    kind: str

class ParseError(Error):
    line: int
    column: int
    message: str

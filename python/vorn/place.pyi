from collections.abc import Mapping, Sequence
from enum import Enum
from typing import Optional, overload

from . import Error
from .emit import TileProgram
from .mid import MidGraph, MidValueId

BUFFER_ALIGNMENT: int

class PlacementError(Error):
    """Raised by place; ``kind`` names the alternative (OutOfMemory, TileGroup, ...), its fields are
    attributes (``tile``, ``step``, ``needed``, ``capacity``, ...); an InvalidGraph's ``violation``
    is the lowering violation's text."""

def reference_symbols() -> dict[str, int]: ...

class PlacementConfig:
    """The reference kernel library and exchange planner are always used from Python."""

    def __init__(
        self,
        tile_count: int,
        *,
        data_bytes: Optional[int] = None,
        symbols: Optional[Mapping[str, int]] = None,
        max_unrolled_operations: Optional[int] = None,
    ) -> None: ...
    tile_count: int
    code_address: int
    code_bytes: int
    row_address: int
    row_bytes: int
    data_address: int
    data_bytes: int
    symbols: dict[str, int]
    max_unrolled_operations: int
    def with_code(self, address: int, bytes: int) -> PlacementConfig: ...
    def with_rows(self, address: int, bytes: int) -> PlacementConfig: ...
    def with_data(self, address: int, bytes: int) -> PlacementConfig: ...
    def with_data_bytes(self, bytes: int) -> PlacementConfig: ...
    def with_symbols(self, symbols: Mapping[str, int]) -> PlacementConfig: ...
    def with_max_unrolled_operations(self, limit: int) -> PlacementConfig: ...

class ElementRange:
    def __init__(self, begin: int = 0, end: int = 0) -> None: ...
    begin: int
    end: int

class ElementBox:
    def __init__(self, ranges: Sequence[ElementRange] = ()) -> None: ...
    ranges: tuple[ElementRange, ...]
    @property
    def elements(self) -> int: ...

class ValueInstance:
    def __init__(self, value: MidValueId, iterations: Sequence[int]) -> None: ...
    value: MidValueId
    iterations: tuple[int, ...]

class BufferKind(Enum):
    Shard = ...
    Gathered = ...

class Buffer:
    def __init__(
        self,
        kind: BufferKind,
        value: ValueInstance,
        elements: ElementBox,
        pieces: int,
        bytes: int,
        offset: int,
        first_step: int,
        last_step: int,
    ) -> None: ...
    kind: BufferKind
    value: ValueInstance
    elements: ElementBox
    pieces: int
    bytes: int
    offset: int
    first_step: int
    last_step: int

class MemoryReport:
    def __init__(self, peak: int = 0, bound: int = 0, gap: int = 0) -> None: ...
    peak: int
    bound: int
    gap: int

class TileReport:
    def __init__(self, tile: int = 0, peak: int = 0, bound: int = 0, gap: int = 0) -> None: ...
    tile: int
    peak: int
    bound: int
    gap: int

class TilePlacement:
    def __init__(
        self, program: TileProgram = ..., buffers: Sequence[Buffer] = (), report: MemoryReport = ...
    ) -> None: ...
    program: TileProgram
    buffers: tuple[Buffer, ...]
    report: MemoryReport
    @property
    def tile(self) -> int: ...
    def _repr_svg_(self) -> str: ...

class Placement:
    def __init__(self, tiles: Sequence[TilePlacement] = ()) -> None: ...
    tiles: tuple[TilePlacement, ...]
    def report(self) -> list[TileReport]: ...
    def _repr_svg_(self) -> str: ...

def place(graph: MidGraph, config: PlacementConfig) -> Placement: ...
def verify(placement: Placement, graph: MidGraph, config: PlacementConfig) -> Optional[str]: ...
@overload
def memory_svg(tile: TilePlacement) -> str: ...
@overload
def memory_svg(placement: Placement) -> str: ...
def to_dot(graph: MidGraph, placement: Placement) -> str: ...

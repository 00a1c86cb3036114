from collections.abc import Mapping, Sequence
from typing import Optional, Union

from . import Error
from .exchange import ExchangeError

EXCHANGE_ROW_WORDS: int
KERNEL_REGISTER_COUNT: int
INACTIVE_EXCHANGE_WORD: int
EXCHANGE_PREFIX_WORD: int

class StepProfile:
    def __init__(self, before: Optional[int] = None, after: Optional[int] = None) -> None: ...
    before: Optional[int]
    after: Optional[int]

class ExchangeStep:
    def __init__(self, address: int = 0, row: Sequence[int] = (), profile: StepProfile = ...) -> None: ...
    address: int
    row: tuple[int, ...]
    profile: StepProfile

class ComputeStep:
    def __init__(
        self,
        symbol: str = "",
        output_address: int = 0,
        input_addresses: Sequence[int] = (),
        arguments: Sequence[int] = (),
        profile: StepProfile = ...,
    ) -> None: ...
    symbol: str
    output_address: int
    input_addresses: tuple[int, ...]
    arguments: tuple[int, ...]
    profile: StepProfile

TileStep = Union[ExchangeStep, ComputeStep]

class TileProgram:
    def __init__(self, tile: int = 0, steps: Sequence[TileStep] = ()) -> None: ...
    tile: int
    steps: tuple[TileStep, ...]

class HostPhase:
    def __init__(self, address: int = 0, active: bool = False, run_table: Optional[int] = None) -> None: ...
    address: int
    active: bool
    run_table: Optional[int]

class HostProgram:
    def __init__(
        self, initialize: Sequence[HostPhase] = (), inputs: Sequence[HostPhase] = (), outputs: Sequence[HostPhase] = ()
    ) -> None: ...
    initialize: tuple[HostPhase, ...]
    inputs: tuple[HostPhase, ...]
    outputs: tuple[HostPhase, ...]

class CodegenOptions:
    def __init__(
        self,
        code_address: int = 0,
        invocations: int = 1,
        initial_profile_address: Optional[int] = None,
        final_profile_address: Optional[int] = None,
    ) -> None: ...
    code_address: int
    invocations: int
    initial_profile_address: Optional[int]
    final_profile_address: Optional[int]

class PlacedExchangeRow:
    def __init__(self, address: int = 0, words: Sequence[int] = ()) -> None: ...
    address: int
    words: tuple[int, ...]

class GeneratedProgram:
    bytes: bytes
    exchange_rows: tuple[PlacedExchangeRow, ...]

class ProgramFile:
    def __init__(
        self,
        program: TileProgram = ...,
        symbols: Mapping[str, int] = ...,
        host: HostProgram = ...,
        options: CodegenOptions = ...,
    ) -> None: ...
    program: TileProgram
    symbols: dict[str, int]
    host: HostProgram
    options: CodegenOptions

class CodegenError(Error):
    """kind is Exchange (error: ExchangeError) or Invalid (message)."""

    error: ExchangeError
    message: str

def active_exchange(step: TileStep) -> bool: ...
def emit(
    program: TileProgram, symbols: Mapping[str, int], host: HostProgram = ..., options: CodegenOptions = ...
) -> GeneratedProgram: ...
def print(file: ProgramFile) -> str: ...
def parse(text: str) -> ProgramFile: ...

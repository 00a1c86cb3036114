from collections.abc import Mapping, Sequence
from typing import Union, overload

from . import Error
from .emit import GeneratedProgram
from .exchange import DecodeError

CLOBBERED: int

class TraceEvent:
    """str() of an event is its listing line: `call gemm(0x70000)`, `row 0x60000`, `complete`."""

    class Call:
        name: str
        arguments: tuple[int, ...]
    class Row:
        address: int
    class Put:
        special: int
        value: int
    class ExchangePrefix: ...
    class Complete: ...

AnyEvent = Union[TraceEvent.Call, TraceEvent.Row, TraceEvent.Put, TraceEvent.ExchangePrefix, TraceEvent.Complete]

class SimOptions:
    def __init__(self, register_11: int = 0x100000, register_15: int = 0, step_limit: int = 1_000_000) -> None: ...
    register_11: int
    register_15: int
    step_limit: int

class Run:
    trace: tuple[AnyEvent, ...]
    steps: int
    registers: tuple[int, ...]
    special_registers: tuple[int, ...]

class SimError(Error):
    """kind is TruncatedImage, ImageOutOfRange, Undecodable (address, word, error: DecodeError),
    InvalidTarget, UnalignedAccess, UninitializedLoad, StoreIntoCode or StepLimit."""

    address: int
    word: int
    error: DecodeError
    target: int
    memory_address: int
    code_address: int
    length: int
    limit: int

@overload
def disassemble(
    image: bytes, code_address: int, symbols: Mapping[str, int], row_addresses: Sequence[int] = ()
) -> tuple[str, ...]: ...
@overload
def disassemble(program: GeneratedProgram, code_address: int, symbols: Mapping[str, int]) -> tuple[str, ...]: ...
@overload
def simulate(
    image: bytes, code_address: int, row_addresses: Sequence[int], symbols: Mapping[str, int], options: SimOptions = ...
) -> Run: ...
@overload
def simulate(program: GeneratedProgram, code_address: int, symbols: Mapping[str, int], options: SimOptions = ...) -> Run: ...

from typing import Union

from . import Error

class Instruction:
    """str() of an instruction is its assembly text."""

    class Ld32:
        def __init__(self, destination: int, base: int, delta: int, word_offset: int) -> None: ...
        destination: int
        base: int
        delta: int
        word_offset: int
    class Brz:
        def __init__(self, register: int, target_address: int) -> None: ...
        register: int
        target_address: int
    class Call:
        def __init__(self, return_register: int, target_address: int) -> None: ...
        return_register: int
        target_address: int
    class Setzi:
        def __init__(self, register: int, immediate: int) -> None: ...
        register: int
        immediate: int
    class Add:
        def __init__(self, destination: int, source: int, immediate: int) -> None: ...
        destination: int
        source: int
        immediate: int
    class Shl:
        def __init__(self, destination: int, source: int, immediate: int) -> None: ...
        destination: int
        source: int
        immediate: int
    class Br:
        def __init__(self, register: int) -> None: ...
        register: int
    class Put:
        def __init__(self, special: int, register: int) -> None: ...
        special: int
        register: int
    class St32:
        def __init__(self, source: int, base: int, delta: int, word_offset: int) -> None: ...
        source: int
        base: int
        delta: int
        word_offset: int

AnyInstruction = Union[
    Instruction.Ld32, Instruction.Brz, Instruction.Call, Instruction.Setzi, Instruction.Add,
    Instruction.Shl, Instruction.Br, Instruction.Put, Instruction.St32,
]

class ExchangeError(Error):
    """kind is Tile (tile), DuplicateTile, Count (count), ReceiverSet, Schedule (message),
    Address (address) or HostPacket."""

    message: str

class DecodeError(Error):
    """kind is UnknownOpcode (opcode) or StrayBits (mnemonic, bits)."""

    opcode: int
    mnemonic: str
    bits: int

def encode_br_m(register: int) -> int: ...
def encode_call_m_immediate(return_register: int, target_address: int) -> int: ...
def encode_setzi_m(register: int, immediate: int) -> int: ...
def encode_put_special_m(special: int, register: int) -> int: ...
def encode_ld32_m_immediate(destination: int, base: int, delta: int, word_offset: int) -> int: ...
def encode_st32_m_immediate(source: int, base: int, delta: int, word_offset: int) -> int: ...
def encode_add_m_immediate(destination: int, source: int, immediate: int) -> int: ...
def encode_shl_m_immediate(destination: int, source: int, immediate: int) -> int: ...
def encode_brz_m_immediate(register: int, target_address: int) -> int: ...
def encode(instruction: AnyInstruction) -> int: ...
def decode(word: int) -> AnyInstruction: ...
def assemble(text: str) -> tuple[int, ...]: ...

"""Errors as exceptions with their kind and payload; failed calls leave the graph unchanged."""

import copy

import pytest

import vorn
from conftest import RUNTIME_SYMBOLS, f16_rows
from vorn import emit, exchange, graph, mid, sim

V = graph.ValueId


def three_inputs():
    g = graph.ComputeGraph()
    g.host_input("a", [2, 3])
    g.parameter("b", [3, 4])
    g.parameter("c", [5])
    return g


GRAPH_ERRORS = [
    # (call, message, kind, payload)
    (lambda g: g.host_input("", [1]), "EmptyName", "EmptyName", {}),
    (lambda g: g.gemm(V(0), V(9)), "UnknownValue(ValueId(9))", "UnknownValue", {"value": V(9)}),
    (
        lambda g: g.gemm(V(1), V(0)),
        'InvalidShape("GEMM inner dimensions do not match")',
        "InvalidShape",
        {"message": "GEMM inner dimensions do not match"},
    ),
    (lambda g: g.value_sequence("s", [V(0), V(2)]), "SequenceShape { entry: 1 }", "SequenceShape", {"entry": 1}),
    (lambda g: g.set_outputs([V(0), V(3)]), "UnknownValue(ValueId(3))", "UnknownValue", {"value": V(3)}),
    (lambda g: g.repeat(0, [V(0)], [], [], lambda b, a: []), "EmptyRepeat", "EmptyRepeat", {}),
    (
        lambda g: g.repeat(2, [V(0)], [], [graph.ValueSequenceId(4)], lambda b, a: []),
        "UnknownSequence(ValueSequenceId(4))",
        "UnknownSequence",
        {"sequence": graph.ValueSequenceId(4)},
    ),
]


@pytest.mark.parametrize("call, message, kind, payload", GRAPH_ERRORS)
def test_a_failed_graph_call_raises_its_error_and_changes_nothing(call, message, kind, payload):
    g = three_inputs()
    g.set_outputs([V(1)])
    before = copy.copy(g)

    with pytest.raises(graph.GraphError) as raised:
        call(g)

    error = raised.value
    assert isinstance(error, vorn.Error)
    assert (str(error), error.kind) == (message, kind)
    assert {name: getattr(error, name) for name in payload} == payload
    assert g == before
    assert (g.next_value, g.next_operation, g.next_sequence) == (3, 0, 0)


def test_a_short_sequence_names_what_is_available_and_required():
    g = three_inputs()
    sequence = g.value_sequence("w", [V(1)])
    with pytest.raises(graph.GraphError) as raised:
        g.repeat(2, [V(0)], [], [sequence], lambda b, a: [a.carried[0]])
    error = raised.value
    assert str(error) == "ShortSequence { sequence: ValueSequenceId(0), available: 1, required: 2 }"
    assert (error.kind, error.sequence, error.available, error.required) == ("ShortSequence", sequence, 1, 2)


def test_a_failing_body_fails_the_repeat_and_keeps_only_the_numbers_it_took():
    g = three_inputs()
    before = graph.print(g)

    def body(builder, arguments):
        builder.gemm(arguments.carried[0], arguments.invariants[0])  # [2, 3] x [3, 4]: taken
        return builder.gemm(arguments.carried[0], arguments.carried[0])  # [2, 3] x [2, 3]: raises

    with pytest.raises(graph.GraphError, match="GEMM inner dimensions do not match"):
        g.repeat(1, [V(0)], [V(1)], [], body)

    # The lists are as they were; the arguments (2 values), the first gemm and its result keep
    # their numbers.
    assert (g.operations, g.values) == ((), (V(0), V(1), V(2)))
    assert (g.next_value, g.next_operation) == (6, 1)
    assert graph.print(g) == before.replace("next %3 @0 $0", "next %6 @1 $0")


def test_a_body_yielding_the_wrong_count_is_a_yield_arity_error():
    g = three_inputs()
    with pytest.raises(graph.GraphError) as raised:
        g.repeat(1, [V(0)], [], [], lambda builder, arguments: [])
    assert (raised.value.kind, raised.value.expected, raised.value.actual) == ("YieldArity", 1, 0)


def test_the_region_builder_cannot_be_used_after_its_body():
    g = three_inputs()
    kept = []

    def body(builder, arguments):
        kept.append(builder)
        return [arguments.carried[0]]

    g.repeat(1, [V(0)], [], [], body)
    with pytest.raises(RuntimeError, match="outside its repeat body"):
        kept[0].gemm(V(0), V(1))


def test_lowering_errors_carry_identifiers(product):
    g, _ = product
    with pytest.raises(mid.LoweringError) as raised:
        mid.lower(g, mid.LoweringConfig(4).with_input(V(0), f16_rows()), mid.ToyCostModel())
    assert (str(raised.value), raised.value.kind, raised.value.value) == (
        "MissingInputType(ValueId(1))",
        "MissingInputType",
        V(1),
    )
    with pytest.raises(mid.LoweringError, match="^EmptyTileGroup$"):
        mid.lower(g, mid.LoweringConfig(0), mid.ToyCostModel())


def test_emission_errors_keep_the_encoder_error_inside():
    program = emit.TileProgram(steps=[emit.ComputeStep(symbol="gemm", output_address=0x70000, input_addresses=[4])])
    with pytest.raises(emit.CodegenError) as raised:
        emit.emit(program, {"gemm": 0x51000})
    assert (str(raised.value), raised.value.kind) == (
        'Invalid("missing runtime symbol vornkit_static_complete")',
        "Invalid",
    )

    far = dict(RUNTIME_SYMBOLS, gemm=0x200000)  # beyond what a call can reach
    with pytest.raises(emit.CodegenError) as raised:
        emit.emit(program, far)
    error = raised.value
    assert (str(error), error.kind) == ('Exchange(Schedule("call operand"))', "Exchange")
    assert isinstance(error.error, exchange.ExchangeError)
    assert (error.error.kind, error.error.message) == ("Schedule", "call operand")


@pytest.mark.parametrize(
    "call, error_type, message, payload",
    [
        (lambda: exchange.encode_setzi_m(16, 0), exchange.ExchangeError, 'Schedule("setzi operand")', {}),
        (lambda: exchange.encode_brz_m_immediate(0, 2), exchange.ExchangeError, 'Schedule("brz operand")', {}),
        (lambda: exchange.decode(0xFF000000), exchange.DecodeError, "UnknownOpcode(0xff)", {"opcode": 0xFF}),
        (
            lambda: exchange.decode(0x13080000),
            exchange.DecodeError,
            'StrayBits { mnemonic: "brz", bits: 0x80000 }',
            {"mnemonic": "brz", "bits": 0x80000},
        ),
        (lambda: sim.disassemble(b"\0\0\0", 0, {}), sim.SimError, "TruncatedImage { length: 3 }", {"length": 3}),
        (
            lambda: sim.simulate(b"\0\0\0\xff", 0x1000, [], {}),
            sim.SimError,
            "Undecodable { address: 0x1000, word: 0xff000000, error: UnknownOpcode(0xff) }",
            {"address": 0x1000, "word": 0xFF000000},
        ),
        (
            lambda: exchange.assemble("setzi r16, 0"),
            vorn.ParseError,
            '1:1: does not encode: Schedule("setzi operand")',
            {"line": 1, "column": 1},
        ),
    ],
)
def test_encoding_decoding_and_simulation_errors(call, error_type, message, payload):
    with pytest.raises(error_type) as raised:
        call()
    assert str(raised.value) == message
    assert {name: getattr(raised.value, name) for name in payload} == payload


def test_a_nested_error_is_an_exception_object_too():
    with pytest.raises(sim.SimError) as raised:
        sim.simulate(b"\0\0\0\xff", 0x1000, [], {})
    assert isinstance(raised.value.error, exchange.DecodeError)
    assert raised.value.error.opcode == 0xFF

"""Text forms and the text formats, through the bindings."""

import pytest

import vorn
from conftest import RUNTIME_SYMBOLS
from vorn import emit, exchange, graph, mid


def looped_graph():
    g = graph.ComputeGraph()
    state = g.host_input("state", [16, 16])
    weights = g.value_sequence("weights", [g.parameter("w0", [16, 16]), g.parameter("w1", [16, 16])])
    bias = g.parameter("bias", [16])

    def body(builder, arguments):
        product = builder.gemm(arguments.carried[0], arguments.iterated[0])
        return [builder.inferred_result(graph.OperationKind.Add(), [product, arguments.invariants[0]])]

    (result,) = g.repeat(2, [state], [bias], [weights], body)
    g.set_outputs([g.inferred_result(graph.OperationKind.Gelu(), [result])])
    return g


def test_the_graph_text_round_trips_with_its_loop():
    g = looped_graph()
    text = graph.print(g)
    assert text.splitlines()[:2] == ["vorn.graph 1", '%0 = host_input "state" [16, 16]']
    parsed = graph.parse(text)
    assert parsed == g
    assert graph.print(parsed) == text
    repeat = g.operations[0].kind
    assert isinstance(repeat, graph.Repeat)
    assert (repeat.count, repeat.carried_inputs, repeat.invariant_inputs) == (2, 1, 1)
    assert [str(op.kind) for op in repeat.body.operations] == ["Gemm", "Add"]


def test_shapes_cross_as_tuples_both_ways():
    g = graph.ComputeGraph()
    x = g.host_input("x", (2, 3))
    first, second, scalar = g.operation(graph.OperationKind.Gelu(), [x], [[2, 3], (4,), ()])
    assert g.value_shapes == {x: (2, 3), first: (2, 3), second: (4,), scalar: ()}
    assert g.value_shape(graph.ValueId(99)) is None
    assert g.inputs[0].shape == (2, 3)
    assert graph.parse(graph.print(g)) == g


def test_a_graph_text_error_says_where_and_which_builder_error():
    with pytest.raises(graph.GraphTextError) as raised:
        graph.parse('vorn.graph 1\n%0 = host_input "x" [2, 3]\n%1 = host_input "y" [4, 5]\n@0 %2 = gemm %0, %1\n')
    error = raised.value
    assert str(error) == '4:1: InvalidShape("GEMM inner dimensions do not match")'
    assert (error.kind, error.line, error.column) == ("Graph", 4, 1)
    assert isinstance(error.error, graph.GraphError) and error.error.kind == "InvalidShape"

    with pytest.raises(graph.GraphTextError) as raised:
        graph.parse("vorn.graph 2\n")
    assert raised.value.kind == "Syntax"
    assert isinstance(raised.value.error, vorn.ParseError)
    assert (raised.value.error.line, raised.value.error.column) == (1, 12)


def test_the_lowered_text_round_trips():
    g = looped_graph()
    f16 = mid.TensorFormat(mid.Precision.F16(), mid.row_major(mid.Sharding.Rows, 4))
    config = mid.LoweringConfig(4, {value: f16 for value in [i.value for i in g.inputs]})
    lowered = mid.lower(g, config, mid.ToyCostModel())
    text = mid.print(lowered)
    assert text.startswith("vorn.mid 1\n")
    assert mid.parse(text) == lowered
    assert any(isinstance(op.kind, mid.MidRepeat) for op in lowered.operations)

    with pytest.raises(vorn.ParseError) as raised:
        mid.parse("vorn.mid 1\ncost x\n")
    assert raised.value.line == 2


@pytest.mark.parametrize(
    "text, layout",
    [
        ("F16:row_major(Rows,4)", mid.row_major(mid.Sharding.Rows, 4)),
        ("F8F143(-3):amp_right(8,2)", mid.amp_right(8, 2)),
        (
            "F32:layout(Right(8,32),Columns,4,Interleaved(4),8)",
            mid.Layout(mid.AmpOrder.Right(inner=8, columns=32), mid.Sharding.Columns, 4, mid.Storage.Interleaved(grain_bytes=4), 8),
        ),
    ],
)
def test_formats_print_and_parse_in_the_command_line_notation(text, layout):
    parsed = mid.parse_format(text)
    assert parsed.layout == layout
    assert mid.print(parsed) == text


def test_a_program_file_round_trips(typical_program):
    file = emit.ProgramFile(
        program=typical_program, symbols=RUNTIME_SYMBOLS, options=emit.CodegenOptions(code_address=0x52000)
    )
    text = emit.print(file)
    assert "compute symbol \"gemm\" output_address 0x70000 input_addresses [0x71000, 0x72000] arguments [0x40]" in text
    parsed = emit.parse(text)
    assert parsed == file
    assert parsed.symbols == RUNTIME_SYMBOLS
    assert isinstance(parsed.program.steps[0], emit.ExchangeStep)


def test_assembly_text_decodes_back_to_its_words():
    words = exchange.assemble("vorn.asm 1\nsetzi r2, 0x70000\nadd r11, r11, -8\ncall 0x51000, r10\n")
    assert words == (0x19270000, 0x22BBFFF8, 0x18A14400)
    assert [str(exchange.decode(word)) for word in words] == ["setzi r2, 0x70000", "add r11, r11, -8", "call 0x51000, r10"]
    call = exchange.decode(0x18A14400)
    assert (call.return_register, call.target_address) == (10, 0x51000)
    assert exchange.encode(call) == 0x18A14400


def test_values_print_as_their_text_forms():
    assert [str(x) for x in [graph.ValueId(7), graph.OperationId(0), graph.ValueSequenceId(2), mid.MidValueId(3)]] == [
        "ValueId(7)",
        "OperationId(0)",
        "ValueSequenceId(2)",
        "MidValueId(3)",
    ]
    assert str(graph.GraphInputKind.Parameter) == "Parameter"
    assert str(mid.AmpOrder.Right(inner=8, columns=16)) == "Right { inner: 8, columns: 16 }"
    assert str(mid.Precision.F8F143(scale=-1)) == "F8F143 { scale: -1 }"
    assert str(emit.StepProfile(before=0x80000)) == "StepProfile { before: Some(0x80000), after: None }"
    # Identifiers are values: equal, hashed and (where the library orders them) ordered by number.
    assert {graph.ValueId(1): "a"}[graph.ValueId(1)] == "a"
    assert sorted([graph.ValueId(2), graph.ValueId(0)]) == [graph.ValueId(0), graph.ValueId(2)]

"""The typical request from Python: a graph lowered, a tile program emitted and run."""

import os
import subprocess

from conftest import RUNTIME_SYMBOLS, on_threads
from vorn import emit, graph, mid, sim

TYPICAL_WORDS = [
    0x41800003,  # exchange prefix
    0x18A18000,  # call 0x60000, r10
    0x19270000,  # setzi r2, 0x70000
    0x19371000,  # setzi r3, 0x71000
    0x19472000,  # setzi r4, 0x72000
    0x19500040,  # setzi r5, 0x40
    0x18A14400,  # call 0x51000, r10
    0x19050004,  # setzi r0, 0x50004
    0x43000000,  # br r0
]


def words_of(image):
    return [int.from_bytes(image[i : i + 4], "little") for i in range(0, len(image), 4)]


def test_the_f16_plan_wins_and_its_operands_are_rearranged(product):
    g, config = product
    lowered = mid.lower(g, config, mid.ToyCostModel())

    assert lowered.estimated_cost == 2048
    left, right, kernel = (op.kind for op in lowered.operations)
    assert isinstance(left, mid.MidOperationKind.Rearrange)
    assert (left.from_, left.to) == (mid.row_major(mid.Sharding.Rows, 4), mid.amp_left(16, 4))
    assert (right.from_, right.to) == (mid.row_major(mid.Sharding.Rows, 4), mid.amp_right(16, 4))
    assert [op.estimated_cost for op in lowered.operations] == [512, 512, 1024]
    assert isinstance(kernel, mid.MidKernel.Gemm)
    assert kernel.multiply == mid.Precision.F16()
    assert kernel.accumulate == mid.AccumulationPrecision.F32
    (output,) = lowered.outputs
    assert str(lowered.values[output.index].tensor_type) == "[32, 16] F16 amp_output(4)"
    assert lowered.values[output.index].origin == graph.ValueId(2)
    assert lowered.operations[2].source == graph.OperationId(0)


def test_the_typical_program_emits_nine_words_and_one_row(typical_program):
    generated = emit.emit(typical_program, RUNTIME_SYMBOLS, emit.HostProgram(), emit.CodegenOptions(code_address=0x52000))

    assert isinstance(generated.bytes, bytes)
    assert words_of(generated.bytes) == TYPICAL_WORDS
    assert generated.exchange_rows == (
        emit.PlacedExchangeRow(address=0x60000, words=[0x40C00000, 0, 0, 0, 0, 0, 0, 0, 0]),
    )


def test_emitted_bytes_equal_the_cpp_emission_of_the_same_program(typical_program):
    # A program with host phases, samples and a loop, so that most of the emitter runs.
    program = emit.TileProgram(
        tile=typical_program.tile,
        steps=[
            emit.ExchangeStep(address=0x60000, row=[1] + [0] * 8, profile=emit.StepProfile(before=0x80000)),
            *typical_program.steps,
        ],
    )
    host = emit.HostProgram(
        initialize=[emit.HostPhase(address=0x90000, active=True, run_table=0x91000)],
        outputs=[emit.HostPhase(address=0x74000)],
    )
    options = emit.CodegenOptions(code_address=0x52000, invocations=3, final_profile_address=0x8000C)
    text = emit.print(emit.ProgramFile(program=program, symbols=RUNTIME_SYMBOLS, host=host, options=options))

    reference = subprocess.run(
        [os.environ["VORN_EMIT_REFERENCE"]], input=text, capture_output=True, text=True, check=True
    ).stdout.strip()
    generated = emit.emit(program, RUNTIME_SYMBOLS, host, options)
    assert len(generated.bytes) > 4 * len(TYPICAL_WORDS)
    assert generated.bytes.hex() == reference


def test_the_simulated_run_calls_the_row_then_the_kernel(typical_program):
    generated = emit.emit(typical_program, RUNTIME_SYMBOLS, options=emit.CodegenOptions(code_address=0x52000))
    run = sim.simulate(generated, 0x52000, RUNTIME_SYMBOLS)

    assert [str(event) for event in run.trace] == [
        "exchange prefix",
        "row 0x60000",
        "call gemm(0x70000, 0x71000, 0x72000, 0x40)",
        "complete",
    ]
    call = run.trace[2]
    assert isinstance(call, sim.TraceEvent.Call)
    assert (call.name, call.arguments) == ("gemm", (0x70000, 0x71000, 0x72000, 0x40))
    assert run.steps == 9
    listing = sim.disassemble(generated.bytes, 0x52000, RUNTIME_SYMBOLS, [0x60000])
    assert listing[6].startswith("00052018  18a14400  call 0x51000 <gemm>, r10")


def test_lowerings_and_emissions_run_on_several_threads(product, typical_program):
    g, config = product
    expected_graph = mid.lower(g, config, mid.ToyCostModel())

    def work():
        for _ in range(20):
            assert mid.lower(g, config, mid.ToyCostModel()) == expected_graph
            generated = emit.emit(typical_program, RUNTIME_SYMBOLS, options=emit.CodegenOptions(code_address=0x52000))
            assert words_of(generated.bytes) == TYPICAL_WORDS
        return "done"

    assert on_threads(work) == ["done"] * 4

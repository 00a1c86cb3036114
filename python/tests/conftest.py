import threading

import pytest

from vorn import emit, graph, mid

RUNTIME_SYMBOLS = {
    "vornkit_static_worker_barrier": 0x50000,
    "vornkit_static_complete": 0x50004,
    "vornkit_static_host_run": 0x50008,
    "vornkit_static_repeat_call": 0x5000C,
    "vornkit_static_sample_cycle": 0x50010,
    "gemm": 0x51000,
}


def f16_rows():
    return mid.TensorFormat(mid.Precision.F16(), mid.row_major(mid.Sharding.Rows, 4))


@pytest.fixture
def product():
    """The typical request's graph: a 32x64 host input times a 64x16 parameter."""
    g = graph.ComputeGraph()
    x = g.host_input("x", [32, 64])
    w = g.parameter("w", [64, 16])
    g.set_outputs([g.gemm(x, w)])
    config = mid.LoweringConfig(4).with_input(x, f16_rows()).with_input(w, f16_rows())
    return g, config


@pytest.fixture
def typical_program():
    """One inactive exchange row, then the gemm kernel on two inputs and one argument."""
    row = [emit.INACTIVE_EXCHANGE_WORD] + [0] * 8
    return emit.TileProgram(
        tile=7,
        steps=[
            emit.ExchangeStep(address=0x60000, row=row),
            emit.ComputeStep(
                symbol="gemm", output_address=0x70000, input_addresses=[0x71000, 0x72000], arguments=[0x40]
            ),
        ],
    )


def on_threads(work, count=4):
    """Runs work() on `count` threads at once; returns what each returned."""
    results = [None] * count

    def run(index):
        results[index] = work()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results

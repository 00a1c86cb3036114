#!/usr/bin/python3
"""Speed of the Python bindings against the C++ library in the same process.

Run from a build tree with the module (the bench preset builds it optimised):

    cmake --preset bench && cmake --build build/bench -j2 --target vorn_python vorn_timing
    PYTHONPATH=build/bench/python:build/bench/bench /usr/bin/python3 bench/python_bench.py

Each figure is the best of several runs (time.perf_counter around the call; the C++ side is timed
in C++ by the benchmarks' own extension vorn_timing, on the same graph shape).
"""

import time

import vorn
from vorn import graph, mid
import vorn_timing as _bench

RUNS = 10


def best(function):
    """The least time of RUNS calls. The result is dropped after the clock stops, as the C++ side
    destroys its graph after its clock stops."""
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
        del result
    return min(times)


def build_chain(operations):
    """The chain vorn_timing.build_chain_seconds builds: gemm and add in turn on an 8x8 state."""
    g = graph.ComputeGraph()
    state = g.host_input("x", [8, 8])
    weight = g.parameter("w", [8, 8])
    gemm, add = g.gemm, g.add
    for i in range(operations):
        state = gemm(state, weight) if i % 2 == 0 else add(state, weight)
    return g


class DelegatingModel(mid.CostModel):
    """The toy model's prices, asked from Python: the overhead of the round trip alone."""

    def __init__(self):
        super().__init__()
        self.toy = mid.ToyCostModel()
        self.plans = 0

    def kernel_cost(self, kernel, inputs, output):
        self.plans += 1
        return self.toy.kernel_cost(kernel, inputs, output)

    def cast_cost(self, shape, from_, to):
        return self.toy.cast_cost(shape, from_, to)

    def rearrange_cost(self, shape, precision, from_, to):
        return self.toy.rearrange_cost(shape, precision, from_, to)


def main():
    print(f"vorn {vorn.__version__}, best of {RUNS}")

    operations = 100_000
    python_build = best(lambda: build_chain(operations))
    cpp_build = min(_bench.build_chain_seconds(operations) for _ in range(RUNS))
    print(
        f"build {operations} operations: Python {python_build / operations * 1e9:.0f} ns/op, "
        f"C++ {cpp_build / operations * 1e9:.0f} ns/op ({python_build / cpp_build:.1f}x)"
    )

    lowered_operations = 10_000
    g = build_chain(lowered_operations)
    f16 = mid.TensorFormat(mid.Precision.F16(), mid.row_major(mid.Sharding.Rows, 4))
    config = mid.LoweringConfig(4, {i.value: f16 for i in g.inputs})
    toy = mid.ToyCostModel()
    python_lower = best(lambda: mid.lower(g, config, toy))
    cpp_lower = min(_bench.lower_seconds(g, config) for _ in range(RUNS))
    print(
        f"lower {lowered_operations} operations (toy model): bindings {python_lower * 1e3:.2f} ms, "
        f"C++ {cpp_lower * 1e3:.2f} ms ({python_lower / cpp_lower:.2f}x)"
    )

    model = DelegatingModel()
    mid.lower(g, config, model)
    plans = model.plans
    python_model = best(lambda: mid.lower(g, config, DelegatingModel()))
    print(
        f"Python cost model: {python_model * 1e3:.1f} ms for {plans} priced plans, "
        f"{(python_model - python_lower) / plans * 1e6:.2f} us overhead per priced plan"
    )


if __name__ == "__main__":
    main()

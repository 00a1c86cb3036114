// Graph building: time per operation and memory held per operation, for the workload of
// graph_workload.hpp at 10,000 and 1,000,000 operations.
//
// Memory is measured by counting every byte requested through the global operator new and not yet
// released (allocator overhead not included): the bytes held by the finished graph are the count
// after building minus the count before. Allocations (calls of operator new while building, however
// short-lived) are counted too: unlike times, they do not vary with the machine's load.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "counting_new.hpp"
#include "graph_workload.hpp"

namespace {

using vorn_codegen::graph::build_workload_graph;
using vorn_codegen::graph::ComputeGraph;
using vorn_codegen::graph::WorkloadRepeats;

// Times `build(operations)` and reports, per operation, the time, the bytes the graph holds and the
// allocations made while building (the last two also per top-level operation).
template <class Build>
void measure_build(benchmark::State& state, std::size_t operations, Build build) {
  std::size_t held = 0;
  std::size_t top_level = 0;
  std::size_t allocated = 0;
  for (auto _ : state) {
    const std::size_t before = in_use_bytes();
    const std::size_t allocations_before = allocations;
    std::optional<ComputeGraph> graph = build(operations);
    benchmark::DoNotOptimize(graph);
    state.PauseTiming();  // tearing the graph down is not building it
    held = in_use_bytes() - before;
    allocated = allocations - allocations_before;
    top_level = graph->operations().size();
    graph.reset();
    state.ResumeTiming();
  }
  using benchmark::Counter;
  state.counters["time_per_op"] =
      Counter(static_cast<double>(operations), Counter::kIsIterationInvariantRate | Counter::kInvert);
  state.counters["bytes_per_op"] = static_cast<double>(held) / static_cast<double>(operations);
  state.counters["allocations_per_op"] = static_cast<double>(allocated) / static_cast<double>(operations);
  state.counters["bytes_per_top_level_op"] = static_cast<double>(held) / static_cast<double>(top_level);
}

void BuildWorkloadGraph(benchmark::State& state) {
  const auto repeats = state.range(1) != 0 ? WorkloadRepeats::Included : WorkloadRepeats::Excluded;
  measure_build(state, static_cast<std::size_t>(state.range(0)),
                [&](std::size_t operations) { return build_workload_graph(operations, repeats); });
}

// Arguments: operations, and whether the graph holds repeats (1) or is the plain chain graph (0).
BENCHMARK(BuildWorkloadGraph)
    ->ArgNames({"operations", "repeats"})
    ->ArgsProduct({{10'000, 1'000'000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    // On a shared machine the fastest repetition is the least disturbed one.
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

// The chain of build_chain_graph (gemm, add, Gelu), the same build that cold_build times once.
void BuildChainGraph(benchmark::State& state) {
  measure_build(state, static_cast<std::size_t>(state.range(0)), vorn_codegen::graph::build_chain_graph);
}

BENCHMARK(BuildChainGraph)
    ->ArgName("operations")
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace

BENCHMARK_MAIN();

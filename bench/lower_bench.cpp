// Lowering: time per graph operation, bytes of lowered graph per operation, and the ratio of
// lowering time to building time, for the workload of graph_workload.hpp at 10,000 and 1,000,000
// operations (every input in F16 row_major(Rows, 4), tile count 4, default matrix precisions).
//
// Each iteration builds the graph (timed on the side, excluded from the benchmark's time), then
// lowers it (the benchmark's time); tearing both down is excluded. `lower_over_build` divides the
// wall time of all lowerings by that of all buildings in the same run, so load on the machine
// affects both alike.
//
// LowerWorkloadGraphExplained does the same with a DecisionLog observing, to show what asking
// why costs; LowerWorkloadGraph, without one, is what every other caller pays. LowerChainGraph
// lowers the chain of build_chain_graph instead, the graph bench/cold_build times once per process.
//
// Bytes are what the MidGraph holds: its records plus the buffers of its lists, by capacity
// (allocator overhead not included; a short list held inline adds nothing to its record).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <benchmark/benchmark.h>

#include "graph_workload.hpp"
#include "mid_workload.hpp"
#include "vorn/codegen/mid.hpp"

namespace {

namespace graph = vorn_codegen::graph;
namespace mid = vorn_codegen::mid;

template <class T>
std::size_t buffer_bytes(const std::vector<T>& list) {
  return list.capacity() * sizeof(T);
}
template <class T>
std::size_t buffer_bytes(const vorn::support::StableVector<T>& list) {
  return list.capacity() * sizeof(T);
}
// An inline list keeps a small header in front of its heap elements.
template <class T, std::size_t N>
std::size_t buffer_bytes(const vorn::support::InlineVector<T, N>& list) {
  return list.is_inline() ? 0 : sizeof(std::uint32_t) + list.capacity() * sizeof(T);
}
template <class T>
std::size_t buffer_bytes(const std::vector<std::vector<T>>& lists) {
  std::size_t bytes = lists.capacity() * sizeof(std::vector<T>);
  for (const auto& list : lists) bytes += list.capacity() * sizeof(T);
  return bytes;
}

std::size_t held_bytes(const mid::MidOperationList& operations) {
  std::size_t bytes = buffer_bytes(operations);
  for (const mid::MidOperation& operation : operations) {
    bytes += buffer_bytes(operation.inputs) + buffer_bytes(operation.results);
    if (const auto* loop = std::get_if<mid::MidRepeat>(&operation.kind.alternative)) {
      bytes += buffer_bytes(loop->iterated_inputs) + sizeof(mid::MidRegion);
      bytes += buffer_bytes(loop->body->arguments) + buffer_bytes(loop->body->yields);
      bytes += held_bytes(loop->body->operations);
    }
  }
  return bytes;
}

std::size_t held_bytes(const mid::MidGraph& lowered) {
  std::size_t bytes = sizeof(mid::MidGraph) + buffer_bytes(lowered.inputs) + buffer_bytes(lowered.values) +
                      buffer_bytes(lowered.outputs) + held_bytes(lowered.operations);
  for (const mid::MidInput& input : lowered.inputs) bytes += input.name.capacity();
  for (const mid::MidValue& value : lowered.values) bytes += buffer_bytes(value.tensor_type.shape.dimensions);
  return bytes;
}

using Clock = std::chrono::steady_clock;

using GraphBuilder = graph::ComputeGraph (*)(std::size_t operations);

// Lowers the graph `build` makes, built afresh for each iteration. With an observer, every
// decision is also recorded (the log is emptied between iterations, outside the timed part).
void lower_built(benchmark::State& state, GraphBuilder build, mid::DecisionLog* log) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  const mid::ToyCostModel model;
  Clock::duration building{};
  Clock::duration lowering{};
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto build_start = Clock::now();
    std::optional<graph::ComputeGraph> graph = build(operations);
    building += Clock::now() - build_start;
    const mid::LoweringConfig config = mid::workload_config(*graph);
    state.ResumeTiming();

    const auto lower_start = Clock::now();
    auto lowered = log != nullptr ? mid::lower(*graph, config, model, *log) : mid::lower(*graph, config, model);
    lowering += Clock::now() - lower_start;
    benchmark::DoNotOptimize(lowered);

    state.PauseTiming();  // tearing down is neither building nor lowering
    if (!lowered) {
      state.SkipWithError(to_string(lowered.error()).c_str());
      break;
    }
    bytes = held_bytes(*lowered);
    lowered = std::unexpected(mid::LoweringError::EmptyTileGroup{});
    graph.reset();
    if (log != nullptr) log->decisions.clear();
    state.ResumeTiming();
  }
  using benchmark::Counter;
  const auto per_op = [&](Clock::duration total) {
    return mid::ns_per_operation(total, static_cast<double>(state.iterations()), operations);
  };
  state.counters["lower_ns_per_op"] = per_op(lowering);
  state.counters["build_ns_per_op"] = per_op(building);
  state.counters["lower_over_build"] = per_op(lowering) / per_op(building);
  state.counters["bytes_per_op"] = static_cast<double>(bytes) / static_cast<double>(operations);
}

graph::ComputeGraph workload(std::size_t operations) { return graph::build_workload_graph(operations); }

void LowerWorkloadGraph(benchmark::State& state) { lower_built(state, workload, nullptr); }

void LowerWorkloadGraphExplained(benchmark::State& state) {
  mid::DecisionLog log;
  lower_built(state, workload, &log);
}

// The chain cold_build builds and lowers once per process, here lowered warm: the difference is
// what first touches of fresh memory cost the cold lowering.
void LowerChainGraph(benchmark::State& state) { lower_built(state, graph::build_chain_graph, nullptr); }

BENCHMARK(LowerWorkloadGraph)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(LowerWorkloadGraphExplained)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(LowerChainGraph)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

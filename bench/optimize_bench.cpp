// optimize beside lower (and verify alone), on the workload of graph_workload.hpp at 10,000 and 1,000,000 operations
// (configured as in mid_workload.hpp), with the toy cost model.
//
// Each iteration builds and lowers the graph (lowering timed on the side), then optimizes the
// lowering (the benchmark's time), as a copy or moved in; building and tearing down (the graph's
// included, freed after optimizing) are excluded. `optimize_over_lower`
// divides the wall time of all optimizations by that of all lowerings of the same run, so load on
// the machine affects both alike. `cost_before` and `cost_after` are the estimated costs of the
// lowering and of its optimized form.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include <benchmark/benchmark.h>

#include "graph_workload.hpp"
#include "mid_workload.hpp"
#include "vorn/codegen/mid.hpp"

namespace {

namespace graph = vorn_codegen::graph;
namespace mid = vorn_codegen::mid;

using Clock = std::chrono::steady_clock;

// Copy: optimize(const MidGraph&), which reads the lowering and leaves it. Move: optimize(MidGraph&&).
enum class Input : std::uint8_t { Copy, Move };

template <Input input>
void OptimizeWorkloadGraph(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  const mid::ToyCostModel model;
  Clock::duration lowering{};
  Clock::duration optimizing{};
  std::uint64_t cost_before = 0;
  std::uint64_t cost_after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<graph::ComputeGraph> graph = graph::build_workload_graph(operations);
    const mid::LoweringConfig config = mid::workload_config(*graph);
    const auto lower_start = Clock::now();
    std::optional<mid::MidGraph> lowered;
    if (auto result = mid::lower(*graph, config, model)) lowered = *std::move(result);
    lowering += Clock::now() - lower_start;
    if (!lowered) {
      state.SkipWithError("the workload does not lower");
      break;
    }
    state.ResumeTiming();

    const auto optimize_start = Clock::now();
    cost_before = lowered->estimated_cost;
    std::optional<mid::MidGraph> optimized;
    if constexpr (input == Input::Copy) {
      optimized = mid::optimize(*lowered, model);
    } else {
      optimized = mid::optimize(*std::move(lowered), model);
    }
    optimizing += Clock::now() - optimize_start;
    benchmark::DoNotOptimize(optimized);

    state.PauseTiming();  // tearing down is not optimizing
    cost_after = optimized->estimated_cost;
    optimized.reset();
    lowered.reset();
    // Freed only now: glibc merges freed blocks at the next large request, and the graph's are
    // tearing down, not optimizing.
    graph.reset();
    state.ResumeTiming();
  }
  const auto per_op = [&](Clock::duration total) {
    return mid::ns_per_operation(total, static_cast<double>(state.iterations()), operations);
  };
  state.counters["optimize_ns_per_op"] = per_op(optimizing);
  state.counters["lower_ns_per_op"] = per_op(lowering);
  state.counters["optimize_over_lower"] = per_op(optimizing) / per_op(lowering);
  state.counters["cost_before"] = static_cast<double>(cost_before);
  state.counters["cost_after"] = static_cast<double>(cost_after);
}

// verify alone on the same lowerings (lowered once, outside the timing), for the check that both
// overloads of optimize start with.
void VerifyWorkloadGraph(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  const mid::ToyCostModel model;
  const graph::ComputeGraph graph = graph::build_workload_graph(operations);
  const auto lowered = mid::lower(graph, mid::workload_config(graph), model);
  if (!lowered) {
    state.SkipWithError("the workload does not lower");
    return;
  }
  for (auto _ : state) {
    auto verdict = mid::verify(*lowered);
    benchmark::DoNotOptimize(verdict);
  }
  using benchmark::Counter;
  state.counters["time_per_op"] =
      Counter(static_cast<double>(operations), Counter::kIsIterationInvariantRate | Counter::kInvert);
}

// The copying optimize of one lowering, again and again (the input stays in the cache; the
// result's tearing down is timed with it), beside lowering one graph again and again: the two
// without the benchmark above's fresh memory in each iteration.
void OptimizeSameLowering(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  const mid::ToyCostModel model;
  const graph::ComputeGraph graph = graph::build_workload_graph(operations);
  const mid::LoweringConfig config = mid::workload_config(graph);
  const auto lowered = mid::lower(graph, config, model);
  if (!lowered) {
    state.SkipWithError("the workload does not lower");
    return;
  }
  Clock::duration lowering{};
  Clock::duration optimizing{};
  for (auto _ : state) {
    const auto optimize_start = Clock::now();
    benchmark::DoNotOptimize(mid::optimize(*lowered, model));
    const auto lower_start = Clock::now();
    benchmark::DoNotOptimize(mid::lower(graph, config, model));
    lowering += Clock::now() - lower_start;
    optimizing += lower_start - optimize_start;
  }
  const auto per_op = [&](Clock::duration total) {
    return mid::ns_per_operation(total, static_cast<double>(state.iterations()), operations);
  };
  state.counters["optimize_ns_per_op"] = per_op(optimizing);
  state.counters["lower_ns_per_op"] = per_op(lowering);
  state.counters["optimize_over_lower"] = per_op(optimizing) / per_op(lowering);
}

BENCHMARK(OptimizeWorkloadGraph<Input::Copy>)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(OptimizeWorkloadGraph<Input::Move>)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(VerifyWorkloadGraph)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(OptimizeSameLowering)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

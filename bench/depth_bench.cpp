// Text forms, dumps and pictures of loops nested 2,000 to 20,000 deep (a repeat record whose body
// holds a repeat ...): each writes nested bodies from a work list and carries its indentation, so
// time per level stays flat as the depth grows. The lowered nests are made by hand, past the
// lowering's own depth limit.
#include <cstddef>
#include <string>
#include <variant>

#include <benchmark/benchmark.h>

#include "vorn/codegen/graph.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/testing/nested_mid_repeat.hpp"
#include "vorn/testing/nested_repeat.hpp"

namespace {

using vorn_codegen::graph::ComputeGraph;
using vorn_codegen::mid::MidGraph;

// Runs `write` on a nest of state.range(0) levels and reports time_per_level.
template <class Nest, class Write>
void per_level(benchmark::State& state, const Nest& nest, Write write) {
  for (auto _ : state) {
    std::string text = write(nest);
    benchmark::DoNotOptimize(text);
  }
  state.counters["time_per_level"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

ComputeGraph graph_nest(const benchmark::State& state) {
  return vorn::testing::graph_with(vorn::testing::nested_repeat(static_cast<std::size_t>(state.range(0))));
}

MidGraph mid_nest(const benchmark::State& state) {
  return vorn::testing::nested_mid_repeat(static_cast<std::size_t>(state.range(0)));
}

void GraphOperationLine(benchmark::State& state) {
  per_level(state, graph_nest(state), [](const ComputeGraph& g) { return to_string(g.operations()[0]); });
}
void GraphText(benchmark::State& state) {
  per_level(state, graph_nest(state), [](const ComputeGraph& g) { return print(g); });
}
void GraphDump(benchmark::State& state) {
  per_level(state, graph_nest(state), [](const ComputeGraph& g) { return to_string(g); });
}
void GraphDot(benchmark::State& state) {
  per_level(state, graph_nest(state), [](const ComputeGraph& g) { return to_dot(g); });
}
void MidOperationLine(benchmark::State& state) {
  per_level(state, mid_nest(state), [](const MidGraph& g) { return to_string(g.operations[0]); });
}
void MidText(benchmark::State& state) {
  per_level(state, mid_nest(state), [](const MidGraph& g) { return print(g); });
}
void MidDump(benchmark::State& state) {
  per_level(state, mid_nest(state), [](const MidGraph& g) { return to_string(g); });
}
void MidDot(benchmark::State& state) {
  per_level(state, mid_nest(state), [](const MidGraph& g) { return to_dot(g); });
}

}  // namespace

BENCHMARK(GraphOperationLine)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(GraphText)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(GraphDump)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(GraphDot)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(MidOperationLine)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(MidText)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(MidDump)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(MidDot)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

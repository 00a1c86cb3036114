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

template <class Write>
void GraphNest(benchmark::State& state, Write write) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  per_level(state, vorn::testing::graph_with(vorn::testing::nested_repeat(depth)), write);
}

template <class Write>
void MidNest(benchmark::State& state, Write write) {
  per_level(state, vorn::testing::nested_mid_repeat(static_cast<std::size_t>(state.range(0))), write);
}

}  // namespace

int main(int argc, char** argv) {
  const auto add = [](const char* name, auto run, auto write) {
    benchmark::RegisterBenchmark(name, run, write)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
  };
  const auto graph = [](benchmark::State& state, auto write) { GraphNest(state, write); };
  const auto mid = [](benchmark::State& state, auto write) { MidNest(state, write); };
  add("GraphOperationLine", graph, [](const ComputeGraph& g) { return to_string(g.operations()[0]); });
  add("GraphText", graph, [](const ComputeGraph& g) { return print(g); });
  add("GraphDump", graph, [](const ComputeGraph& g) { return to_string(g); });
  add("GraphDot", graph, [](const ComputeGraph& g) { return to_dot(g); });
  add("MidOperationLine", mid, [](const MidGraph& g) { return to_string(g.operations[0]); });
  add("MidText", mid, [](const MidGraph& g) { return print(g); });
  add("MidDump", mid, [](const MidGraph& g) { return to_string(g); });
  add("MidDot", mid, [](const MidGraph& g) { return to_dot(g); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

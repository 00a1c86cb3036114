// The graph text format: printing and parsing the workload graph of graph_workload.hpp at 10,000,
// 100,000 and 1,000,000 operations, beside building the same graph through the API. Each reports
// time_per_op (per operation, body operations included) so that the three read side by side and
// linearity shows as a flat column.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "graph_workload.hpp"

namespace {

using vorn_codegen::graph::build_workload_graph;
using vorn_codegen::graph::ComputeGraph;

void per_operation(benchmark::State& state, std::size_t operations) {
  state.counters["time_per_op"] = benchmark::Counter(
      static_cast<double>(operations), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Build(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::optional<ComputeGraph> graph = build_workload_graph(operations);
    benchmark::DoNotOptimize(graph);
    state.PauseTiming();  // tearing the graph down is timed by none of the three
    graph.reset();
    state.ResumeTiming();
  }
  per_operation(state, operations);
}

void Print(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  const ComputeGraph graph = build_workload_graph(operations);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::optional<std::string> text = vorn_codegen::graph::print(graph);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
    state.PauseTiming();
    text.reset();
    state.ResumeTiming();
  }
  per_operation(state, operations);
  state.counters["bytes_per_op"] = static_cast<double>(bytes) / static_cast<double>(operations);
}

// A stream that only counts what it is given: the printer's own cost, without the first touch of
// a fresh result string (above glibc's largest mmap threshold, 32 MiB, every result of the largest
// size is mapped anew and faulted in page by page).
class CountingBuffer : public std::streambuf {
 public:
  [[nodiscard]] std::size_t bytes() const noexcept { return bytes_; }

 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    bytes_ += static_cast<std::size_t>(count);
    return count;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++bytes_;
    return traits_type::not_eof(c);
  }

 private:
  std::size_t bytes_ = 0;
};

void PrintToStream(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  const ComputeGraph graph = build_workload_graph(operations);
  CountingBuffer buffer;
  std::ostream out(&buffer);
  for (auto _ : state) vorn_codegen::graph::print(out, graph);
  per_operation(state, operations);
  state.counters["bytes_per_op"] =
      static_cast<double>(buffer.bytes()) / static_cast<double>(operations) / static_cast<double>(state.iterations());
}

void Parse(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  const std::string text = vorn_codegen::graph::print(build_workload_graph(operations));
  for (auto _ : state) {
    auto graph = std::optional(vorn_codegen::graph::parse(text));
    if (!graph->has_value()) state.SkipWithError("the printed workload does not parse");
    benchmark::DoNotOptimize(graph);
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
  per_operation(state, operations);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("operations")
      ->Arg(10'000)
      ->Arg(100'000)
      ->Arg(1'000'000)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

BENCHMARK(Build)->Apply(Sizes);
BENCHMARK(Print)->Apply(Sizes);
BENCHMARK(PrintToStream)->Apply(Sizes);
BENCHMARK(Parse)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();

// Placement: `place` alone, and `place` plus `emit` of every tile, for the workload of
// graph_workload.hpp (lowered as mid_workload.hpp configures it: groups of 4 tiles) at 100 and
// 1,000 operations, on machines of 4 and 64 tiles. Lowering the same graph is timed beside it
// (LowerForPlacement), so that place/lower compares two figures of one run.
//
// The sizes are what one program per tile can hold: code and rows must both lie below 0x200000,
// and the 1,000-operation workload takes 670 KB of code and 824 KB of rows on its busiest tile
// (10,000 operations would take about ten times as much).
//
// Counters: `steps` is the steps of every tile's program; `ns_per_step` the wall time per step
// (place, or place plus emit); `ns_per_operation` the wall time per graph operation. The graph
// is built and lowered once per benchmark, outside the timed part; tearing down a placement and
// its images is excluded too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "graph_workload.hpp"
#include "mid_workload.hpp"
#include "vorn/codegen/emit.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/codegen/place.hpp"

namespace {

namespace graph = vorn_codegen::graph;
namespace mid = vorn_codegen::mid;
namespace place = vorn_codegen::place;

using Clock = std::chrono::steady_clock;

mid::MidGraph lowered_workload(std::size_t operations) {
  const graph::ComputeGraph built = graph::build_workload_graph(operations);
  auto lowered = mid::lower(built, mid::workload_config(built), mid::ToyCostModel{});
  if (!lowered) throw std::logic_error("workload lowering failed: " + mid::to_string(lowered.error()));
  return *std::move(lowered);
}

// Code at 0x10000 (768 KiB) and rows above it up to 0x200000; 16 MiB of data per tile (the
// workload's weights and keys, gathered once per tile and kept, outgrow the default 1 MiB); no
// unrolling limit.
place::PlacementConfig machine(std::uint16_t tiles) {
  return place::PlacementConfig{tiles}
      .with_code(0x10000, 0xc0000)
      .with_rows(0xd0000, 0x130000)
      .with_data(0x400000, std::uint32_t{1} << 24)
      .with_max_unrolled_operations(std::numeric_limits<std::size_t>::max());
}

std::size_t step_count(const place::Placement& placement) {
  std::size_t steps = 0;
  for (const place::TilePlacement& tile : placement.tiles) steps += tile.program.steps.size();
  return steps;
}

// Times place (and, with `emit_tiles`, emit of every tile) on the lowered workload.
void place_workload(benchmark::State& state, bool emit_tiles) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  const place::PlacementConfig config = machine(static_cast<std::uint16_t>(state.range(1)));
  const mid::MidGraph lowered = lowered_workload(operations);
  std::size_t steps = 0;
  Clock::duration total{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::optional<place::Placement> placed;
    std::vector<vorn_codegen::GeneratedProgram> images;
    {
      auto result = place::place(lowered, config);
      if (!result) {
        state.SkipWithError(place::to_string(result.error()).c_str());
        return;
      }
      placed = *std::move(result);
    }
    if (emit_tiles) {
      for (const place::TilePlacement& tile : placed->tiles) {
        auto image = vorn_codegen::emit(tile.program, config.symbols, {},
                                        vorn_codegen::CodegenOptions{.code_address = config.code_address});
        if (!image) {
          state.SkipWithError(vorn_codegen::to_string(image.error()).c_str());
          return;
        }
        images.push_back(*std::move(image));
      }
    }
    total += Clock::now() - start;
    steps = step_count(*placed);
    state.PauseTiming();
    placed.reset();
    images.clear();
    state.ResumeTiming();
  }
  const double seconds = std::chrono::duration<double>(total).count();
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["ns_per_step"] = 1e9 * seconds / (iterations * static_cast<double>(steps));
  state.counters["ns_per_operation"] = 1e9 * seconds / (iterations * static_cast<double>(operations));
}

void PlaceWorkloadGraph(benchmark::State& state) { place_workload(state, false); }
void PlaceAndEmitWorkloadGraph(benchmark::State& state) { place_workload(state, true); }

// Lowering of the graph the placement benchmarks place, built once.
void LowerForPlacement(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  const graph::ComputeGraph built = graph::build_workload_graph(operations);
  const mid::LoweringConfig config = mid::workload_config(built);
  Clock::duration total{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    auto lowered = mid::lower(built, config, mid::ToyCostModel{});
    total += Clock::now() - start;
    if (!lowered) {
      state.SkipWithError("lowering failed");
      return;
    }
    state.PauseTiming();
    { const mid::MidGraph released = *std::move(lowered); }
    state.ResumeTiming();
  }
  state.counters["ns_per_operation"] = mid::ns_per_operation(total, static_cast<double>(state.iterations()), operations);
}

}  // namespace

BENCHMARK(LowerForPlacement)->Arg(100)->Arg(1'000)->Unit(benchmark::kMillisecond);
BENCHMARK(PlaceWorkloadGraph)
    ->ArgsProduct({{100, 1'000}, {4, 64}})
    ->ArgNames({"operations", "tiles"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PlaceAndEmitWorkloadGraph)
    ->ArgsProduct({{100, 1'000}, {4, 64}})
    ->ArgNames({"operations", "tiles"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

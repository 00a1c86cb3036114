// The end-to-end check of a placed tile, shared by the placement tests and the fuzz target:
// emit its program, simulate the image and compare the calls with the steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vorn/codegen/emit.hpp"
#include "vorn/codegen/place.hpp"
#include "vorn/sim.hpp"

namespace vorn::testing {

// Emits the tile's program, runs it on the simulator and compares the calls it makes with the
// steps: a row call after the barrier for each exchange step, the kernel with its registers for
// each compute step, then the completion. Returns what differs, if anything.
inline std::optional<std::string> simulation_fault(const vorn_codegen::place::TilePlacement& tile,
                                                   const vorn_codegen::place::PlacementConfig& config) {
  using vorn_codegen::ComputeStep;
  using vorn_codegen::ExchangeStep;
  using vorn_codegen::TileStep;
  auto generated = vorn_codegen::emit(tile.program, config.symbols, {},
                                      vorn_codegen::CodegenOptions{.code_address = config.code_address});
  if (!generated) return "emit failed: " + to_string(generated.error());
  if (generated->bytes.size() > config.code_bytes) return "the image outgrows the code region";
  auto run = vorn_sim::simulate(*generated, config.code_address, config.symbols);
  if (!run) return "simulation failed: " + to_string(run.error());
  vorn_sim::Trace expected;
  for (const TileStep& step : tile.program.steps) {
    if (const auto* exchange = std::get_if<ExchangeStep>(&step.alternative)) {
      expected.emplace_back(vorn_sim::TraceEvent::ExchangePrefix{});
      expected.emplace_back(vorn_sim::TraceEvent::Call{"vornkit_static_worker_barrier", {}});
      expected.emplace_back(vorn_sim::TraceEvent::Row{exchange->address});
    } else {
      const auto& compute = std::get<ComputeStep>(step.alternative);
      std::vector<std::uint32_t> registers{compute.output_address};
      registers.insert(registers.end(), compute.input_addresses.begin(), compute.input_addresses.end());
      registers.insert(registers.end(), compute.arguments.begin(), compute.arguments.end());
      expected.emplace_back(vorn_sim::TraceEvent::Call{compute.symbol, registers});
    }
  }
  expected.emplace_back(vorn_sim::TraceEvent::Complete{});
  vorn_sim::Trace seen;
  // The exchange setup writes special registers; the calls are what the steps decide.
  for (const vorn_sim::TraceEvent& event : run->trace) {
    if (!std::holds_alternative<vorn_sim::TraceEvent::Put>(event.alternative)) seen.push_back(event);
  }
  if (seen == expected) return std::nullopt;
  std::string text = "trace differs; seen:";
  for (const auto& event : seen) text += "\n  " + to_string(event);
  return text;
}

}  // namespace vorn::testing

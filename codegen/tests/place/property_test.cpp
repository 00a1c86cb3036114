// Over the random lowerings, the workloads and the loops: every placement verifies, every tile
// program emits and simulates as exactly its steps, and broken placements do not verify.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::place {
namespace {

using testing::Case;
using vorn::testing::FailsWith;
using vorn::testing::IsOk;

const std::vector<Case>& cases() {
  static const std::vector<Case> all = testing::corpus();  // built once for the whole program
  return all;
}

TEST(PlaceProperty, EveryPlacementVerifiesAndEveryTileSimulatesAsItsSteps) {
  std::size_t exchanges = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const PlacementConfig config{c.tiles};
    auto placed = place(c.graph, config);
    ASSERT_THAT(placed, IsOk());
    ASSERT_THAT(verify(*placed, c.graph, config), IsOk());
    EXPECT_EQ(place(c.graph, config), placed) << "not deterministic";
    for (const TilePlacement& tile : placed->tiles) {
      SCOPED_TRACE("tile " + std::to_string(tile.program.tile));
      EXPECT_EQ(testing::simulation_fault(tile, config), std::nullopt);
      for (const TileStep& step : tile.program.steps)
        exchanges += std::holds_alternative<ExchangeStep>(step.alternative);
    }
  }
  EXPECT_GT(exchanges, 0u);  // the corpus moves data, so the exchanges were checked too
}

TEST(PlaceProperty, EveryPlacementReadsBackFromItsText) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto placed = place(c.graph, PlacementConfig{c.tiles});
    ASSERT_THAT(placed, IsOk());
    const std::string text = print(*placed);
    auto parsed = parse_placement(text);
    ASSERT_THAT(parsed, IsOk());
    EXPECT_TRUE(*parsed == *placed) << text;
  }
}

// The buffer of `tile` that holds `address` and is live at `step`.
const Buffer* buffer_at(const TilePlacement& tile, std::uint32_t address, std::size_t step,
                        const PlacementConfig& config) {
  for (const Buffer& buffer : tile.buffers) {
    const std::uint64_t base = config.data_address + buffer.offset;
    if (buffer.first_step <= step && step <= buffer.last_step && base <= address && address < base + buffer.bytes) {
      return &buffer;
    }
  }
  return nullptr;
}

// Mutations of a placement, each applied at its first site; false when there is none.
// Moves a kernel's first input one alignment up, where no buffer of the tile starts (a buffer
// starting there could hold the same elements, and the call would still be right).
bool shift_an_input(Placement& placement, const PlacementConfig& config) {
  for (TilePlacement& tile : placement.tiles) {
    const auto starts_a_buffer = [&](std::uint64_t address) {
      return std::ranges::any_of(tile.buffers,
                                 [&](const Buffer& b) { return config.data_address + b.offset == address; });
    };
    for (TileStep& step : tile.program.steps) {
      auto* compute = std::get_if<ComputeStep>(&step.alternative);
      if (compute == nullptr || starts_a_buffer(compute->input_addresses[0] + kBufferAlignment)) continue;
      compute->input_addresses[0] += kBufferAlignment;
      return true;
    }
  }
  return false;
}

bool drop_an_exchange(Placement& placement) {
  for (TilePlacement& tile : placement.tiles) {
    auto& steps = tile.program.steps;
    for (auto it = steps.begin(); it != steps.end(); ++it) {
      if (std::holds_alternative<ExchangeStep>(it->alternative)) {
        // As a placer that forgot the step would write it: the later steps move up by one.
        const auto dropped = static_cast<std::size_t>(it - steps.begin());
        steps.erase(it);
        for (Buffer& buffer : tile.buffers) {
          if (buffer.first_step > dropped) --buffer.first_step;
          if (buffer.last_step > dropped) --buffer.last_step;
        }
        return true;
      }
    }
  }
  return false;
}

// Swaps a call with the exchange just before it that fills one of its inputs.
bool swap_a_call_before_its_exchange(Placement& placement, const PlacementConfig& config) {
  const ReferenceExchangePlanner planner;
  for (TilePlacement& tile : placement.tiles) {
    auto& steps = tile.program.steps;
    for (std::size_t s = 1; s < steps.size(); ++s) {
      const auto* exchange = std::get_if<ExchangeStep>(&steps[s - 1].alternative);
      const auto* compute = std::get_if<ComputeStep>(&steps[s].alternative);
      if (exchange == nullptr || compute == nullptr) continue;
      const std::optional<Transfer> transfer = planner.transfer(exchange->row);
      if (!transfer || transfer->destination_tile != tile.program.tile) continue;
      const Buffer* filled = buffer_at(tile, transfer->destination_address, s - 1, config);
      for (const std::uint32_t input : compute->input_addresses) {
        if (filled != nullptr && buffer_at(tile, input, s, config) == filled) {
          std::swap(steps[s - 1], steps[s]);
          return true;
        }
      }
    }
  }
  return false;
}

bool overlap_two_buffers(Placement& placement) {
  for (TilePlacement& tile : placement.tiles) {
    for (std::size_t i = 0; i < tile.buffers.size(); ++i) {
      for (std::size_t j = i + 1; j < tile.buffers.size(); ++j) {
        Buffer& a = tile.buffers[i];
        Buffer& b = tile.buffers[j];
        if (a.first_step <= b.last_step && b.first_step <= a.last_step && a.offset != b.offset) {
          b.offset = a.offset;
          return true;
        }
      }
    }
  }
  return false;
}

TEST(PlaceMutation, EachBreakageOfTheBiasPlacementIsNamed) {
  const mid::MidGraph graph = testing::bias_graph();
  const PlacementConfig config{2};
  const Placement placed = *place(graph, config);
  struct Row {
    std::string name;
    bool (*mutate)(Placement&, const PlacementConfig&);
    PlacementViolation expected;
  };
  const Row rows[] = {
      {"shift", shift_an_input,
       PlacementViolation::OutsideBuffer{0, 3, 0x100010}},
      {"drop", [](Placement& p, const PlacementConfig&) { return drop_an_exchange(p); },
       PlacementViolation::WrongContent{0, 2, 1}},
      {"swap", swap_a_call_before_its_exchange, PlacementViolation::UnmatchedExchange{1, 1}},
      {"overlap", [](Placement& p, const PlacementConfig&) { return overlap_two_buffers(p); },
       PlacementViolation::Overlap{0, 0, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Placement broken = placed;
    ASSERT_TRUE(r.mutate(broken, config));
    EXPECT_THAT(verify(broken, graph, config), FailsWith(r.expected));
  }
  EXPECT_EQ(to_string(PlacementViolation{PlacementViolation::WrongContent{0, 2, 1}}),
            "WrongContent { tile: 0, step: 2, operand: 1 }");
}

TEST(PlaceMutation, NoMutatedPlacementOfTheCorpusVerifies) {
  std::size_t mutated = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const PlacementConfig config{c.tiles};
    auto placed = place(c.graph, config);
    ASSERT_THAT(placed, IsOk());
    const std::pair<const char*, bool (*)(Placement&, const PlacementConfig&)> mutations[] = {
        {"shift", shift_an_input},
        {"drop", [](Placement& p, const PlacementConfig&) { return drop_an_exchange(p); }},
        {"swap", swap_a_call_before_its_exchange},
        {"overlap", [](Placement& p, const PlacementConfig&) { return overlap_two_buffers(p); }},
    };
    for (const auto& [name, mutate] : mutations) {
      Placement broken = *placed;
      if (!mutate(broken, config)) continue;
      ++mutated;
      EXPECT_FALSE(verify(broken, c.graph, config).has_value()) << name;
    }
  }
  EXPECT_GT(mutated, 100u);
}

}  // namespace
}  // namespace vorn_codegen::place

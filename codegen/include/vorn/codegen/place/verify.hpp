// verify: an independent check of a placement against the lowered graph it came from.
//
// It rebuilds the unrolled schedule and checks, in this order:
//   1. the tiles are ascending and each buffer is aligned, inside the data region and apart from
//      every buffer live at a common step (Misplaced, Overlap); each report row is what its
//      buffers give (Report); each row lies in the row region (RowOutside);
//   2. running all tiles together, phase by phase, while tracking which value instance and
//      element box each byte range of each tile holds: every exchange row decodes and names the
//      tile that runs it (BadExchange), is run by both of its tiles in the same phase
//      (UnmatchedExchange) and reads one whole piece of a value (BadExchange); every compute step
//      is the call the kernel library gives for that tile's next part of the schedule
//      (UnexpectedStep, MissingStep), reads and writes inside buffers live at that step
//      (OutsideBuffer), and finds exactly the pieces it needs at each input address
//      (WrongContent);
//   3. at the end every output shard is in its buffer (MissingOutput).
// A write over bytes that are still needed shows as a later WrongContent or MissingOutput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <utility>
#include <variant>

#include "vorn/codegen/mid/model.hpp"
#include "vorn/codegen/place/config.hpp"
#include "vorn/codegen/place/placement.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::place {

struct PlacementViolation {
  // The schedule cannot be rebuilt: the graph or the configuration is not placeable at all.
  struct Unplaceable {
    PlacementError error;
    friend bool operator==(const Unplaceable&, const Unplaceable&) = default;
  };
  // Tiles out of order or repeated, or a tile past the machine.
  struct TileOrder {
    std::uint16_t tile;
    friend bool operator==(const TileOrder&, const TileOrder&) = default;
  };
  struct Misplaced {
    std::uint16_t tile;
    std::size_t buffer;
    friend bool operator==(const Misplaced&, const Misplaced&) = default;
  };
  struct Overlap {
    std::uint16_t tile;
    std::size_t first;
    std::size_t second;
    friend bool operator==(const Overlap&, const Overlap&) = default;
  };
  struct Report {
    std::uint16_t tile;
    friend bool operator==(const Report&, const Report&) = default;
  };
  struct RowOutside {
    std::uint16_t tile;
    std::size_t step;
    friend bool operator==(const RowOutside&, const RowOutside&) = default;
  };
  struct BadExchange {
    std::uint16_t tile;
    std::size_t step;
    friend bool operator==(const BadExchange&, const BadExchange&) = default;
  };
  struct UnmatchedExchange {
    std::uint16_t tile;
    std::size_t step;
    friend bool operator==(const UnmatchedExchange&, const UnmatchedExchange&) = default;
  };
  struct UnexpectedStep {
    std::uint16_t tile;
    std::size_t step;
    friend bool operator==(const UnexpectedStep&, const UnexpectedStep&) = default;
  };
  // The tile's program ends before the schedule's calls for it do.
  struct MissingStep {
    std::uint16_t tile;
    friend bool operator==(const MissingStep&, const MissingStep&) = default;
  };
  struct OutsideBuffer {
    std::uint16_t tile;
    std::size_t step;
    std::uint32_t address;
    friend bool operator==(const OutsideBuffer&, const OutsideBuffer&) = default;
  };
  // Input `operand` of the call at `step` does not hold exactly what the kernel reads.
  struct WrongContent {
    std::uint16_t tile;
    std::size_t step;
    std::size_t operand;
    friend bool operator==(const WrongContent&, const WrongContent&) = default;
  };
  struct MissingOutput {
    std::uint16_t tile;
    mid::MidValueId value;
    friend bool operator==(const MissingOutput&, const MissingOutput&) = default;
  };

  using Variant =
      std::variant<Unplaceable, TileOrder, Misplaced, Overlap, Report, RowOutside, BadExchange, UnmatchedExchange,
                   UnexpectedStep, MissingStep, OutsideBuffer, WrongContent, MissingOutput>;
  Variant alternative;

  template <vorn::support::alternative_of<Variant> T>
  PlacementViolation(T value) : alternative(std::move(value)) {}  // NOLINT: implicit by design

  friend bool operator==(const PlacementViolation&, const PlacementViolation&) = default;
};

[[nodiscard]] std::expected<void, PlacementViolation> verify(const Placement& placement, const mid::MidGraph& graph,
                                                             const PlacementConfig& config);

// `WrongContent { tile: 1, step: 3, operand: 1 }`.
std::string to_string(const PlacementViolation& violation);
std::ostream& operator<<(std::ostream& out, const PlacementViolation& violation);

}  // namespace vorn_codegen::place

// Tile placement (module vorn_codegen::place): a lowered graph becomes one program per tile, with
// its buffers planned in the tile's memory and the exchanges between tiles written out, ready for
// emit. docs/place.md describes the model.
//
//     auto placed = vorn_codegen::place::place(lowered, vorn_codegen::place::PlacementConfig{4});
//     for (const auto& tile : placed->tiles) vorn_codegen::emit(tile.program, config.symbols, {}, {...});
#pragma once

#include <expected>

#include "vorn/codegen/mid/model.hpp"
#include "vorn/codegen/place/config.hpp"     // IWYU pragma: export
#include "vorn/codegen/place/exchange.hpp"   // IWYU pragma: export
#include "vorn/codegen/place/kernels.hpp"    // IWYU pragma: export
#include "vorn/codegen/place/picture.hpp"    // IWYU pragma: export
#include "vorn/codegen/place/placement.hpp"  // IWYU pragma: export
#include "vorn/codegen/place/shard.hpp"      // IWYU pragma: export
#include "vorn/codegen/place/text.hpp"       // IWYU pragma: export
#include "vorn/codegen/place/verify.hpp"     // IWYU pragma: export

namespace vorn_codegen::place {

// Places `graph` (which must verify) on the machine of `config`: shards every value instance
// over its group, gathers what each kernel reads, unrolls loops, schedules one program per tile
// in the graph's order, plans each tile's data memory and writes the rows. Returns the first
// error and nothing partial. Deterministic and pure: the same arguments give the same placement.
[[nodiscard]] std::expected<Placement, PlacementError> place(const mid::MidGraph& graph, const PlacementConfig& config);

}  // namespace vorn_codegen::place

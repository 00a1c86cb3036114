// Pictures of a placement: a tile's memory plan as SVG, and the lowered graph's DOT picture with
// every value coloured by the tiles that hold it.
//
// The memory picture draws each buffer as a rectangle over the steps of its live range (x, one
// column per step of the tile's program) and its bytes from its offset (y, offset 0 at the
// bottom), shards and gathered copies in two colours, each rectangle titled with its value
// instance, kind, bytes, offset, live range and elements; the peak is a solid line and the bound
// (the most bytes live at one step) a dashed one. Coordinates are whole pixels computed from the
// placement alone, so the text is the same on every run and machine.
//
//   std::ofstream("tile0.svg") << vorn_codegen::place::memory_svg(placement.tiles[0]);
//   mid::MidGraph lowered = ...; std::cout << vorn_codegen::place::to_dot(lowered, placement);
#pragma once

#include <ostream>
#include <string>

#include "vorn/codegen/mid/model.hpp"
#include "vorn/codegen/place/placement.hpp"

namespace vorn_codegen::place {

// One tile's memory plan as a standalone SVG document.
[[nodiscard]] std::string memory_svg(const TilePlacement& tile);
// Every tile's memory plan, one below the other in tile order, as one SVG document.
[[nodiscard]] std::string memory_svg(const Placement& placement);

// mid::to_dot's picture of `graph`, with each value's edges (and its input, argument or producing
// kernel node) drawn in the colour of where it lives: its sharding and the set of tiles that hold
// a shard of it in `placement` (every instance of a loop value together), and a legend of the
// colours used. Colours are handed out in ascending value order from a palette of twelve, reused
// past twelve groups; a value no tile holds is grey. `placement` should be place(graph, ...).
std::ostream& write_dot(std::ostream& out, const mid::MidGraph& graph, const Placement& placement);
[[nodiscard]] std::string to_dot(const mid::MidGraph& graph, const Placement& placement);

}  // namespace vorn_codegen::place

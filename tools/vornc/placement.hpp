// What `vornc place` and `vornc compile` share: the placement configuration from the flags, and
// the table of the memory report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver.hpp"
#include "vorn/codegen/place.hpp"

namespace vornc {

// The default memory map and reference symbols of PlacementConfig{tiles}, with the regions and
// the unroll limit the flags give. A flag value that does not read is a usage error; whether the
// regions fit together is for place() to say.
[[nodiscard]] Result<vorn_codegen::place::PlacementConfig> placement_config(const PlacementFlags& flags,
                                                                            std::uint16_t tiles);

// place(), its error as `FILE: error: ` and the error's text form.
[[nodiscard]] Result<vorn_codegen::place::Placement> place_or_fail(const vorn_codegen::mid::MidGraph& lowered,
                                                                   const vorn_codegen::place::PlacementConfig& config,
                                                                   std::string_view path);

// One line per tile, then the total, columns aligned:
//
//    tile   steps  buffers        peak       bound         gap   gap %
//       0       5        5         800         800           0    0.00
//   total      10       10        1600        1600           0    0.00
//
// peak: the highest data byte a buffer reaches; bound: the most bytes live at one step; gap:
// peak - bound, also as a percentage of the bound (0 for a bound of 0). The total line sums the
// columns and gives the gap of the sums.
[[nodiscard]] std::string report_table(const vorn_codegen::place::Placement& placement);

}  // namespace vornc

// The static memory planner of one tile: greedy best fit, by decreasing size and by live-range
// start, the lower peak kept. Internal to the module.
#pragma once

#include <cstdint>
#include <vector>

#include "vorn/codegen/place/placement.hpp"

namespace vorn_codegen::place::detail {

// Sets every buffer's offset (each buffer's alignment in `alignments`); returns the peak.
std::uint64_t plan_memory(std::vector<Buffer>& buffers, const std::vector<std::uint32_t>& alignments);

}  // namespace vorn_codegen::place::detail

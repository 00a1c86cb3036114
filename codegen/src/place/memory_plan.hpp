// The memory planner of one tile (offsets fixed before the program runs). Buffers live at every
// step go side by side at the bottom; the rest are placed above them by a greedy in four orders
// (decreasing size, live-range start, decreasing live-range length, decreasing size times
// length), each with best fit (the smallest gap that holds the buffer) and with first fit (the
// lowest), and the plan with the lowest peak is kept (the earliest of these on a tie). A tile
// whose best greedy plan is above the lower bound (the most bytes live at one step) then gets a
// bounded search: bisecting between the bound and the best peak, each try places the buffers by
// live-range start at the bottom or top of a free gap, going back on a dead end, within a fixed
// number of tries and placements. Plans that reach the bound are the greedy's, unchanged. The
// result is deterministic. Internal to the module.
#pragma once

#include <cstdint>
#include <vector>

#include "schedule.hpp"
#include "vorn/codegen/place/placement.hpp"

namespace vorn_codegen::place::detail {

struct PlannedMemory {
  std::uint64_t peak = 0;  // the highest byte any buffer reaches
  LiveBound bound;         // the most bytes live at one step, and the first step where they are
};

// Sets every buffer's offset (each buffer's alignment in `alignments`); returns the peak and the
// bound the plan was held against.
PlannedMemory plan_memory(std::vector<Buffer>& buffers, const std::vector<std::uint32_t>& alignments);

}  // namespace vorn_codegen::place::detail

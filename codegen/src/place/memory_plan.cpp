#include "memory_plan.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include "vorn/codegen/mid/cost.hpp"

namespace vorn_codegen::place::detail {
namespace {

struct Placed {
  std::uint64_t offset;
  std::uint64_t end;
};

// Places the buffers in `order`, each into the smallest gap that fits among the buffers already
// placed whose live ranges meet its own, or above them all. Returns the offsets and the peak.
std::uint64_t best_fit(const std::vector<Buffer>& buffers, const std::vector<std::uint32_t>& alignments,
                       const std::vector<std::size_t>& order, bool lowest, std::vector<std::uint64_t>& offsets) {
  offsets.assign(buffers.size(), 0);
  std::vector<std::size_t> placed;
  std::vector<Placed> busy;
  std::uint64_t top = 0;
  for (const std::size_t index : order) {
    const Buffer& buffer = buffers[index];
    const std::uint64_t alignment = alignments[index];
    busy.clear();
    for (const std::size_t other : placed) {
      const Buffer& o = buffers[other];
      if (o.first_step <= buffer.last_step && buffer.first_step <= o.last_step) {
        busy.push_back({offsets[other], mid::saturating_add(offsets[other], o.bytes)});
      }
    }
    std::sort(busy.begin(), busy.end(), [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
    std::uint64_t cursor = 0;
    std::uint64_t chosen = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t chosen_gap = std::numeric_limits<std::uint64_t>::max();
    for (const Placed& interval : busy) {
      const std::uint64_t start = round_up(cursor, alignment);
      if (interval.offset > start && interval.offset - start >= buffer.bytes) {
        // Best fit takes the smallest gap; first fit (`lowest`) the lowest one that fits.
        const std::uint64_t gap = lowest ? start : interval.offset - cursor;
        if (gap < chosen_gap) {
          chosen_gap = gap;
          chosen = start;
        }
      }
      cursor = std::max(cursor, interval.end);
    }
    if (chosen == std::numeric_limits<std::uint64_t>::max()) chosen = round_up(cursor, alignment);
    offsets[index] = chosen;
    top = std::max(top, mid::saturating_add(chosen, buffer.bytes));
    placed.push_back(index);
  }
  return top;
}

}  // namespace

std::uint64_t plan_memory(std::vector<Buffer>& buffers, const std::vector<std::uint32_t>& alignments) {
  std::vector<std::size_t> by_size(buffers.size());
  std::iota(by_size.begin(), by_size.end(), std::size_t{0});
  std::vector<std::size_t> by_start = by_size;
  // Ties by index keep both orders, and so the plans, deterministic.
  std::stable_sort(by_size.begin(), by_size.end(), [&](std::size_t a, std::size_t b) {
    if (buffers[a].bytes != buffers[b].bytes) return buffers[a].bytes > buffers[b].bytes;
    return buffers[a].last_step - buffers[a].first_step > buffers[b].last_step - buffers[b].first_step;
  });
  std::stable_sort(by_start.begin(), by_start.end(), [&](std::size_t a, std::size_t b) {
    if (buffers[a].first_step != buffers[b].first_step) return buffers[a].first_step < buffers[b].first_step;
    return buffers[a].bytes > buffers[b].bytes;
  });
  std::vector<std::size_t> by_length = by_size;
  std::stable_sort(by_length.begin(), by_length.end(), [&](std::size_t a, std::size_t b) {
    const std::size_t la = buffers[a].last_step - buffers[a].first_step;
    const std::size_t lb = buffers[b].last_step - buffers[b].first_step;
    if (la != lb) return la > lb;
    return buffers[a].bytes > buffers[b].bytes;
  });
  std::vector<std::size_t> by_area = by_size;
  std::stable_sort(by_area.begin(), by_area.end(), [&](std::size_t a, std::size_t b) {
    const auto area = [&](std::size_t i) {
      return mid::saturating_mul(buffers[i].bytes, buffers[i].last_step - buffers[i].first_step + 1);
    };
    return area(a) > area(b);
  });
  std::vector<std::uint64_t> best;
  std::uint64_t best_peak = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> offsets;
  for (const bool lowest : {false, true}) {
    for (const std::vector<std::size_t>* order : {&by_size, &by_start, &by_length, &by_area}) {
      const std::uint64_t top = best_fit(buffers, alignments, *order, lowest, offsets);
      if (top < best_peak) {
        best_peak = top;
        best = offsets;
      }
    }
  }
  for (std::size_t i = 0; i < buffers.size(); ++i) buffers[i].offset = best[i];
  return best_peak;
}

}  // namespace vorn_codegen::place::detail

#include "memory_plan.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>

#include "vorn/codegen/mid/cost.hpp"

namespace vorn_codegen::place::detail {
namespace {

struct Placed {
  std::uint64_t offset;
  std::uint64_t end;
};

// Steps per block of the time index.
constexpr std::size_t kBlockSteps = 16;
// The search below the greedy plans: at most kSearchTries tries, each placing every buffer once
// plus kSearchSlack placements more for going back; it stops once the peak is within
// 1/kSearchCloseEnough of the lowest one not yet ruled out.
constexpr std::size_t kSearchTries = 8;
constexpr std::size_t kSearchSlack = 1024;
constexpr std::uint64_t kSearchCloseEnough = 64;

// The buffers placed so far, found through a time index: for each block of kBlockSteps steps,
// the buffers live in it, in the order they were added (so the last added can be taken out).
class PlacedBuffers {
 public:
  PlacedBuffers(const std::vector<Buffer>& buffers, std::size_t steps)
      : buffers_(buffers), blocks_(steps / kBlockSteps + 1) {}

  void clear() {
    for (std::vector<std::size_t>& block : blocks_) block.clear();
  }

  void add(std::size_t index) {
    for (std::size_t block = first_block(index); block <= last_block(index); ++block) blocks_[block].push_back(index);
  }

  // Takes out `index`, the buffer added last.
  void remove_last(std::size_t index) {
    for (std::size_t block = first_block(index); block <= last_block(index); ++block) blocks_[block].pop_back();
  }

  // The placed buffers live at some step of [first_step, last_step], by offset.
  const std::vector<Placed>& meeting(std::size_t first_step, std::size_t last_step,
                                     const std::vector<std::uint64_t>& offsets) {
    busy_.clear();
    const std::size_t first = first_step / kBlockSteps;
    for (std::size_t block = first; block <= last_step / kBlockSteps; ++block) {
      for (const std::size_t other : blocks_[block]) {
        const Buffer& o = buffers_[other];
        // A buffer sits in every block it is live in: count it in the first one this range sees.
        if (std::max(first, o.first_step / kBlockSteps) != block) continue;
        if (o.first_step <= last_step && first_step <= o.last_step) {
          busy_.push_back({offsets[other], mid::saturating_add(offsets[other], o.bytes)});
        }
      }
    }
    std::sort(busy_.begin(), busy_.end(), [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
    return busy_;
  }

 private:
  std::size_t first_block(std::size_t index) const { return buffers_[index].first_step / kBlockSteps; }
  std::size_t last_block(std::size_t index) const { return buffers_[index].last_step / kBlockSteps; }

  const std::vector<Buffer>& buffers_;
  std::vector<std::vector<std::size_t>> blocks_;
  std::vector<Placed> busy_;
};

// One greedy plan of the buffers in `order` above `base`: each buffer goes into the smallest gap
// (or, with `lowest`, the lowest gap) that holds it among the buffers already placed whose live
// ranges meet its own, or above them all. Returns the peak; fills `offsets`.
std::uint64_t plan_greedily(const std::vector<Buffer>& buffers, const std::vector<std::uint32_t>& alignments,
                            const std::vector<std::size_t>& order, std::uint64_t base, bool lowest,
                            PlacedBuffers& placed, std::vector<std::uint64_t>& offsets) {
  placed.clear();
  std::uint64_t top = base;
  for (const std::size_t index : order) {
    const Buffer& buffer = buffers[index];
    const std::uint64_t alignment = alignments[index];
    std::uint64_t cursor = base;
    std::uint64_t chosen = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t chosen_gap = std::numeric_limits<std::uint64_t>::max();
    for (const Placed& interval : placed.meeting(buffer.first_step, buffer.last_step, offsets)) {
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
    offsets[index] = chosen == std::numeric_limits<std::uint64_t>::max() ? round_up(cursor, alignment) : chosen;
    top = std::max(top, mid::saturating_add(offsets[index], buffer.bytes));
    placed.add(index);
  }
  return top;
}

// A search for a plan whose peak is at most `limit`. The buffers go in `order` (by live range
// start), so the buffers placed before one that still meet it are exactly those live at its first
// step; each goes at the bottom or the top of a free gap among them (lowest gap first), and when
// none is left below `limit` the search takes back the previous buffer and tries its next
// position. It gives up after `budget` placements. Returns the peak; fills `offsets`.
std::optional<std::uint64_t> plan_below(const std::vector<Buffer>& buffers,
                                        const std::vector<std::uint32_t>& alignments,
                                        const std::vector<std::size_t>& order, std::uint64_t base, std::uint64_t limit,
                                        std::size_t budget, PlacedBuffers& placed,
                                        std::vector<std::uint64_t>& offsets) {
  // The positions left to try for the buffer at each depth, as [begin, end) into `positions`.
  std::vector<std::uint64_t> positions;
  std::vector<std::size_t> next;
  const auto open = [&](std::size_t index) {
    const Buffer& buffer = buffers[index];
    const std::uint64_t alignment = alignments[index];
    const std::size_t begin = positions.size();
    std::uint64_t cursor = base;
    const auto gap_below = [&](std::uint64_t end) {
      const std::uint64_t low = round_up(cursor, alignment);
      if (end < low || end - low < buffer.bytes) return;
      const std::uint64_t high = (end - buffer.bytes) / alignment * alignment;
      positions.push_back(low);
      if (high != low) positions.push_back(high);
    };
    // The buffers placed before this one start no later: those it meets are live at its start.
    for (const Placed& interval : placed.meeting(buffer.first_step, buffer.first_step, offsets)) {
      gap_below(interval.offset);
      cursor = std::max(cursor, interval.end);
    }
    gap_below(limit);
    // Tried from the back: the lowest position first.
    std::reverse(positions.begin() + static_cast<std::ptrdiff_t>(begin), positions.end());
    next.push_back(begin);
  };
  placed.clear();
  std::size_t depth = 0;
  if (!order.empty()) open(order[0]);
  while (depth < order.size()) {
    if (positions.size() > next.back()) {
      // Place the buffer at this depth at its next position and go one deeper.
      if (budget-- == 0) return std::nullopt;
      offsets[order[depth]] = positions.back();
      positions.pop_back();
      placed.add(order[depth]);
      if (++depth < order.size()) open(order[depth]);
      continue;
    }
    // No position left here: take back the buffer one level up.
    next.pop_back();
    if (depth == 0) return std::nullopt;
    placed.remove_last(order[--depth]);
  }
  std::uint64_t top = base;
  for (const std::size_t index : order) top = std::max(top, mid::saturating_add(offsets[index], buffers[index].bytes));
  return top;
}

}  // namespace

PlannedMemory plan_memory(std::vector<Buffer>& buffers, const std::vector<std::uint32_t>& alignments) {
  std::size_t steps = 0;
  for (const Buffer& buffer : buffers) steps = std::max(steps, buffer.last_step + 1);
  // A buffer live at every step meets every other: such buffers go first, side by side at the
  // bottom (largest alignment first, so that padding is least), and the greedy plans the rest
  // above them.
  std::vector<std::size_t> whole;
  std::vector<std::size_t> by_size;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    (buffers[i].first_step == 0 && buffers[i].last_step + 1 == steps ? whole : by_size).push_back(i);
  }
  std::stable_sort(whole.begin(), whole.end(), [&](std::size_t a, std::size_t b) {
    if (alignments[a] != alignments[b]) return alignments[a] > alignments[b];
    return buffers[a].bytes > buffers[b].bytes;
  });
  std::uint64_t base = 0;
  for (const std::size_t index : whole) {
    buffers[index].offset = round_up(base, alignments[index]);
    base = mid::saturating_add(buffers[index].offset, buffers[index].bytes);
  }

  std::vector<std::size_t> by_start = by_size;
  // Ties by index keep every order, and so the plans, deterministic.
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

  PlacedBuffers placed(buffers, steps);
  std::vector<std::uint64_t> best;
  std::uint64_t best_peak = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> offsets(buffers.size(), 0);
  // No plan goes below the bound: once one reaches it, the later ones could only tie.
  const LiveBound live = live_bound(buffers, steps);
  const std::uint64_t bound = live.bytes;
  for (const bool lowest : {false, true}) {
    for (const std::vector<std::size_t>* order : {&by_size, &by_start, &by_length, &by_area}) {
      if (best_peak == bound) break;
      const std::uint64_t top = plan_greedily(buffers, alignments, *order, base, lowest, placed, offsets);
      if (top < best_peak) {
        best_peak = top;
        best = offsets;
      }
    }
  }
  // Above the bound, bisect between the bound and the best peak so far: each try searches for a
  // plan at most halfway down; one that fails within its budget raises the lower end.
  std::uint64_t low = bound;
  for (std::size_t tries = 0; tries < kSearchTries && best_peak - low > low / kSearchCloseEnough && !by_start.empty();
       ++tries) {
    const std::uint64_t limit = low + (best_peak - low) / 2;
    const std::size_t budget = by_start.size() + kSearchSlack;
    if (const auto top = plan_below(buffers, alignments, by_start, base, limit, budget, placed, offsets)) {
      best_peak = *top;
      best = offsets;
    } else {
      low = limit + 1;
    }
  }
  for (const std::size_t index : by_size) buffers[index].offset = best[index];
  return {best_peak, live};
}

}  // namespace vorn_codegen::place::detail

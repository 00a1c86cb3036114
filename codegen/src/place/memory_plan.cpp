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

// Steps per block of the time index.
constexpr std::size_t kBlockSteps = 16;

// One greedy plan of the buffers in `order` above `base`: each buffer goes into the smallest gap
// (or, with `lowest`, the lowest gap) that holds it among the buffers already placed whose live
// ranges meet its own, or above them all. The placed buffers are found through a time index: for
// each block of kBlockSteps steps, the buffers live in it. Returns the peak; fills `offsets`.
class GreedyPlanner {
 public:
  GreedyPlanner(const std::vector<Buffer>& buffers, const std::vector<std::uint32_t>& alignments, std::size_t steps)
      : buffers_(buffers), alignments_(alignments), blocks_(steps / kBlockSteps + 1) {}

  std::uint64_t plan(const std::vector<std::size_t>& order, std::uint64_t base, bool lowest,
                     std::vector<std::uint64_t>& offsets) {
    for (std::vector<std::size_t>& block : blocks_) block.clear();
    std::uint64_t top = base;
    for (const std::size_t index : order) {
      const Buffer& buffer = buffers_[index];
      const std::uint64_t offset = fit(buffer, alignments_[index], base, lowest, offsets);
      offsets[index] = offset;
      top = std::max(top, mid::saturating_add(offset, buffer.bytes));
      for (std::size_t block = buffer.first_step / kBlockSteps; block <= buffer.last_step / kBlockSteps; ++block) {
        blocks_[block].push_back(index);
      }
    }
    return top;
  }

 private:
  std::uint64_t fit(const Buffer& buffer, std::uint64_t alignment, std::uint64_t base, bool lowest,
                    const std::vector<std::uint64_t>& offsets) {
    busy_.clear();
    const std::size_t first_block = buffer.first_step / kBlockSteps;
    for (std::size_t block = first_block; block <= buffer.last_step / kBlockSteps; ++block) {
      for (const std::size_t other : blocks_[block]) {
        const Buffer& o = buffers_[other];
        // A buffer sits in every block it is live in: count it in the first one this range sees.
        if (std::max(first_block, o.first_step / kBlockSteps) != block) continue;
        if (o.first_step <= buffer.last_step && buffer.first_step <= o.last_step) {
          busy_.push_back({offsets[other], mid::saturating_add(offsets[other], o.bytes)});
        }
      }
    }
    std::sort(busy_.begin(), busy_.end(), [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
    std::uint64_t cursor = base;
    std::uint64_t chosen = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t chosen_gap = std::numeric_limits<std::uint64_t>::max();
    for (const Placed& interval : busy_) {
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
    return chosen == std::numeric_limits<std::uint64_t>::max() ? round_up(cursor, alignment) : chosen;
  }

  const std::vector<Buffer>& buffers_;
  const std::vector<std::uint32_t>& alignments_;
  std::vector<std::vector<std::size_t>> blocks_;
  std::vector<Placed> busy_;
};

}  // namespace

std::uint64_t plan_memory(std::vector<Buffer>& buffers, const std::vector<std::uint32_t>& alignments) {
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

  GreedyPlanner planner(buffers, alignments, steps);
  std::vector<std::uint64_t> best;
  std::uint64_t best_peak = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> offsets(buffers.size(), 0);
  for (const bool lowest : {false, true}) {
    for (const std::vector<std::size_t>* order : {&by_size, &by_start, &by_length, &by_area}) {
      const std::uint64_t top = planner.plan(*order, base, lowest, offsets);
      if (top < best_peak) {
        best_peak = top;
        best = offsets;
      }
    }
  }
  for (const std::size_t index : by_size) buffers[index].offset = best[index];
  return best_peak;
}

}  // namespace vorn_codegen::place::detail

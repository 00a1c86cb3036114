/*
 * Computes element boxes, the per-tile shards of a tensor, and byte sizes and alignments for
 * buffers. A box holds one half-open [begin, end) range per axis. shard_box uses split_axis to
 * choose the axis a layout splits, then deals that axis's extent out as evenly as it can across
 * the layout's tiles; tiles outside the group get an empty box. data_bytes, buffer_alignment and
 * round_up turn boxes into byte counts and aligned offsets, and round_up clamps instead of
 * wrapping when a value is near the top of the range.
 */
#include "vorn/codegen/place/shard.hpp"

#include <limits>
#include <ostream>

#include "vorn/codegen/mid/cost.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::place {

ElementBox ElementBox::whole(const graph::TensorShape& shape) {
  ElementBox box;
  box.ranges.reserve(shape.rank());
  for (const std::uint32_t extent : shape.dimensions) box.ranges.push_back({0, extent});
  return box;
}

std::uint64_t ElementBox::elements() const noexcept {
  std::uint64_t product = 1;
  // A box with no ranges gives 1, the element count of a scalar.
  for (const ElementRange& range : ranges) product = mid::saturating_mul(product, range.size());
  return product;
}

bool ElementBox::contains(const ElementBox& other) const noexcept {
  // A box that reports empty is contained in any box, even one of another rank. Otherwise the
  // ranks must match and each axis of `other` must lie inside this box's range on that axis.
  if (other.empty()) return true;
  if (other.ranges.size() != ranges.size()) return false;
  for (std::size_t axis = 0; axis < ranges.size(); ++axis) {
    if (other.ranges[axis].begin < ranges[axis].begin || other.ranges[axis].end > ranges[axis].end) return false;
  }
  return true;
}

bool ElementBox::meets(const ElementBox& other) const noexcept {
  // Ranges are half-open, so boxes meet only if they overlap on every axis: [0,4) and [4,8) do not
  // meet.
  if (empty() || other.empty() || other.ranges.size() != ranges.size()) return false;
  for (std::size_t axis = 0; axis < ranges.size(); ++axis) {
    if (other.ranges[axis].begin >= ranges[axis].end || ranges[axis].begin >= other.ranges[axis].end) return false;
  }
  return true;
}

std::optional<std::size_t> split_axis(mid::Sharding sharding, std::size_t rank) noexcept {
  if (rank == 0) return std::nullopt;
  switch (sharding) {
    case mid::Sharding::Replicated:
      return std::nullopt;
    case mid::Sharding::Rows:
      // Rows splits the second-to-last axis, or axis 0 when the rank is 1. Columns splits the last
      // axis and Heads the first. Rank 0 has no axis to split, so it stays whole, the same as
      // Replicated.
      return rank >= 2 ? rank - 2 : 0;
    case mid::Sharding::Columns:
      return rank - 1;
    case mid::Sharding::Heads:
      return 0;
  }
  // Only a sharding value outside the listed enumerators reaches this return.
  return std::nullopt;
}

ElementBox shard_box(const mid::TensorType& type, std::uint32_t tile) {
  ElementBox box = ElementBox::whole(type.shape);
  const mid::Layout& layout = type.format.layout;
  if (tile >= layout.tile_count) {
    // Outside the group: nothing. Rank 0 has no axis to empty, so give it one empty axis.
    if (box.ranges.empty())
      box.ranges.push_back({0, 0});
    else
      box.ranges.front() = {0, 0};
    return box;
  }
  const std::optional<std::size_t> axis = split_axis(layout.sharding, type.shape.rank());
  if (!axis) return box;
  const std::uint32_t extent = type.shape.dimensions[*axis];
  const std::uint32_t tiles = layout.tile_count;
  // The first `extra` tiles each take one more element. For example, an extent of 10 over 4 tiles
  // gives base 2 and extra 2, so the shards are [0,3), [3,6), [6,8) and [8,10).
  const std::uint32_t base = extent / tiles;
  const std::uint32_t extra = extent % tiles;
  const std::uint32_t begin = tile * base + (tile < extra ? tile : extra);
  box.ranges[*axis] = {begin, begin + base + (tile < extra ? 1u : 0u)};
  return box;
}

std::uint64_t data_bytes(const ElementBox& box, const mid::Precision& precision) noexcept {
  return mid::saturating_mul(box.elements(), precision.bytes());
}

std::optional<std::uint32_t> buffer_alignment(const mid::Layout& layout) noexcept {
  const std::uint32_t asked = layout.alignment;
  // A requested alignment must be zero or a power of two. Zero, and any value below
  // kBufferAlignment, is raised to kBufferAlignment.
  if (asked != 0 && (asked & (asked - 1)) != 0) return std::nullopt;
  return asked > kBufferAlignment ? asked : kBufferAlignment;
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t alignment) noexcept {
  // The mask only works when `alignment` is a power of two. A value that would round past the
  // largest uint64 becomes the largest aligned value instead of wrapping to zero.
  const std::uint64_t mask = alignment - 1;
  if (value > std::numeric_limits<std::uint64_t>::max() - mask)
    return std::numeric_limits<std::uint64_t>::max() & ~mask;
  return (value + mask) & ~mask;
}

std::ostream& operator<<(std::ostream& out, const ElementBox& box) {
  return out << '[' << vorn::support::list(box.ranges, [](std::ostream& o, const ElementRange& r) {
           o << r.begin << ".." << r.end;
         }) << ']';
}

std::string to_string(const ElementBox& box) { return vorn::support::to_string_via_stream(box); }

}  // namespace vorn_codegen::place

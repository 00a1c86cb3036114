// Shards: which elements of a lowered value each tile of its group holds, and how many bytes
// that takes. Pure functions of a value's type; see docs/place.md for the model.
//
//   Replicated  every tile of the group holds the whole tensor
//   Rows        the second-to-last axis is split (the only axis of a vector)
//   Columns     the last axis is split
//   Heads       the first axis is split
//
// An extent E over T tiles gives every tile E / T indices and the first E % T tiles one more,
// in tile order. A rank-0 tensor is held whole by every tile of its group.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vorn/codegen/mid/format.hpp"

namespace vorn_codegen::place {

// Every buffer starts at, and is rounded up to, at least this many bytes: the widest load of the
// machine is four words.
inline constexpr std::uint32_t kBufferAlignment = 16;

// The half-open index range [begin, end) of one axis.
struct ElementRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  [[nodiscard]] constexpr std::uint32_t size() const noexcept { return end > begin ? end - begin : 0; }
  friend constexpr auto operator<=>(const ElementRange&, const ElementRange&) = default;
};

// A box of elements: one range per axis, outermost first. Empty when any range is.
struct ElementBox {
  std::vector<ElementRange> ranges;

  // The whole of a tensor of `shape`.
  [[nodiscard]] static ElementBox whole(const graph::TensorShape& shape);
  // The number of elements, saturating at 2^64 - 1.
  [[nodiscard]] std::uint64_t elements() const noexcept;
  [[nodiscard]] bool empty() const noexcept { return elements() == 0; }
  // Every element of `other` is in this box (an empty `other` always is). Same rank only.
  [[nodiscard]] bool contains(const ElementBox& other) const noexcept;
  // Some element is in both. Same rank only.
  [[nodiscard]] bool meets(const ElementBox& other) const noexcept;

  friend std::strong_ordering operator<=>(const ElementBox&, const ElementBox&) = default;
  friend bool operator==(const ElementBox&, const ElementBox&) = default;
};

// The axis a sharding splits for a tensor of `rank`; none for Replicated and for rank 0.
[[nodiscard]] std::optional<std::size_t> split_axis(mid::Sharding sharding, std::size_t rank) noexcept;

// The elements that tile `tile` holds of a value of `type`: empty for a tile outside the group.
[[nodiscard]] ElementBox shard_box(const mid::TensorType& type, std::uint32_t tile);

// The bytes of `box` in `precision`, saturating at 2^64 - 1.
[[nodiscard]] std::uint64_t data_bytes(const ElementBox& box, const mid::Precision& precision) noexcept;

// The alignment of a buffer in `layout`: max(kBufferAlignment, layout.alignment), or nothing when
// layout.alignment is neither 0 nor a power of two.
[[nodiscard]] std::optional<std::uint32_t> buffer_alignment(const mid::Layout& layout) noexcept;

// `value` rounded up to `alignment` (a power of two), saturating at 2^64 - 1 rounded down.
[[nodiscard]] std::uint64_t round_up(std::uint64_t value, std::uint64_t alignment) noexcept;

// `[0..2, 0..4]`; an empty box of rank 0 is `[]`.
std::string to_string(const ElementBox& box);
std::ostream& operator<<(std::ostream& out, const ElementBox& box);

}  // namespace vorn_codegen::place

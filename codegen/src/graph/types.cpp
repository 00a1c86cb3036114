/*
 * Implements text output for graph ids, shapes, input kinds and errors, a shape's saturating
 * element count, and ShapeMap, a table from value numbers to shapes. ShapeMap keeps runs_ of
 * nearby value numbers, each starting at an offset into slots_, and a slot holds the index of a
 * shape in shapes_ or kAbsent for a gap. Equal shapes are stored once: buckets_ is an
 * open-addressed set of shape indices plus one, with zero marking a free bucket. Numbers above the
 * highest held are appended in place, while lower ones fill a free slot or rebuild the table aside
 * and swap it in. The noexcept steps intern and append_slot rely on reserve_shapes and
 * reserve_append having made room first.
 */
#include "vorn/codegen/graph/types.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>

#include "vorn/codegen/graph/flat_containers.hpp"

#include "vorn/support/text.hpp"

namespace vorn_codegen::graph {

using vorn::support::to_string_via_stream;

std::uint64_t TensorShape::elements() const noexcept {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t product = 1;
  for (const std::uint32_t extent : dimensions) {
    // A zero extent gives 0 even after an earlier overflow, so [2^32-1, 2^32-1, 2^32-1, 0] is 0,
    // not the saturated maximum.
    if (extent == 0) return 0;
    // Saturated by the multiplication's overflow flag rather than a division per extent.
    if (__builtin_mul_overflow(product, std::uint64_t{extent}, &product)) product = kMax;
  }
  return product;
}

std::ostream& operator<<(std::ostream& out, ValueId id) { return out << "ValueId(" << id.number() << ')'; }
std::ostream& operator<<(std::ostream& out, OperationId id) { return out << "OperationId(" << id.number() << ')'; }
std::ostream& operator<<(std::ostream& out, ValueSequenceId id) {
  return out << "ValueSequenceId(" << id.number() << ')';
}

std::ostream& operator<<(std::ostream& out, const TensorShape& shape) {
  return out << "TensorShape([" << vorn::support::list(shape.dimensions) << "])";
}

std::ostream& operator<<(std::ostream& out, GraphInputKind kind) {
  return out << (kind == GraphInputKind::Host ? "Host" : "Parameter");
}

std::ostream& operator<<(std::ostream& out, const GraphError& error) {
  using E = GraphError;
  std::visit(vorn::support::overloaded{
                 [&](const E::EmptyName&) { out << "EmptyName"; },
                 [&](const E::UnknownValue& e) { out << "UnknownValue(" << e.value << ')'; },
                 [&](const E::UnknownSequence& e) { out << "UnknownSequence(" << e.sequence << ')'; },
                 [&](const E::EmptyRepeat&) { out << "EmptyRepeat"; },
                 [&](const E::ShortSequence& e) {
                   out << "ShortSequence { sequence: " << e.sequence << ", available: " << e.available
                       << ", required: " << e.required << " }";
                 },
                 [&](const E::YieldArity& e) {
                   out << "YieldArity { expected: " << e.expected << ", actual: " << e.actual << " }";
                 },
                 [&](const E::InvalidShape& e) { out << "InvalidShape(" << vorn::support::quoted(e.message) << ')'; },
                 [&](const E::SequenceShape& e) { out << "SequenceShape { entry: " << e.entry << " }"; },
                 [&](const E::YieldShape& e) { out << "YieldShape { index: " << e.index << " }"; },
             },
             error.alternative);
  return out;
}

std::string to_string(ValueId id) { return to_string_via_stream(id); }
std::string to_string(OperationId id) { return to_string_via_stream(id); }
std::string to_string(ValueSequenceId id) { return to_string_via_stream(id); }
std::string to_string(const TensorShape& shape) { return to_string_via_stream(shape); }
std::string to_string(GraphInputKind kind) { return to_string_via_stream(kind); }
std::string to_string(const GraphError& error) { return to_string_via_stream(error); }

// ShapeMap

namespace {

std::size_t hash_of(const TensorShape& shape) noexcept {
  // Seeding with the rank makes shapes of different ranks start from different states before the
  // extents are mixed in.
  std::uint64_t hash = 0x9E3779B97F4A7C15u ^ shape.rank();
  for (const std::uint32_t extent : shape.dimensions) hash = (hash ^ extent) * 0xFF51AFD7ED558CCDu;
  return static_cast<std::size_t>(hash ^ (hash >> 29));
}

}  // namespace

ShapeMap::ShapeMap(std::initializer_list<std::pair<ValueId, TensorShape>> entries) {
  for (const auto& [value, shape] : entries) insert(value, shape);
}

ShapeMap::ShapeMap(ShapeMap&& other) noexcept { swap(other); }

ShapeMap& ShapeMap::operator=(ShapeMap&& other) noexcept {
  if (this != &other) {
    ShapeMap taken(std::move(other));
    swap(taken);
  }
  return *this;
}

void ShapeMap::swap(ShapeMap& other) noexcept {
  runs_.swap(other.runs_);
  slots_.swap(other.slots_);
  shapes_.swap(other.shapes_);
  buckets_.swap(other.buckets_);
  std::swap(size_, other.size_);
}

std::size_t ShapeMap::locate_run(std::uint32_t number) const noexcept {
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), number,
                                      [](std::uint32_t n, const Run& run) { return n < run.first; });
  // The result is the last run whose first number is at most `number`; below every run the
  // subtraction wraps to the largest size_t.
  return static_cast<std::size_t>(after - runs_.begin()) - 1;
}

std::uint32_t ShapeMap::find_shape(const TensorShape& shape) const noexcept {
  if (buckets_.empty()) return kAbsent;
  const std::size_t mask = buckets_.size() - 1;
  for (std::size_t bucket = hash_of(shape) & mask;; bucket = (bucket + 1) & mask) {
    const std::uint32_t held = buckets_[bucket];
    // Probing ends at the first free bucket, and reserve_shapes keeps at least half the buckets
    // free, so the loop always ends.
    if (held == 0) return kAbsent;
    if (shapes_[held - 1] == shape) return held - 1;
  }
}

void ShapeMap::reserve_shapes(std::size_t count) {
  shapes_.reserve_more(count);
  // At most half the buckets in use, so that a probe ends soon at a free one.
  const std::size_t needed = 2 * (shapes_.size() + count);
  if (needed <= buckets_.size()) return;
  std::vector<std::uint32_t> buckets(std::bit_ceil(std::max<std::size_t>(needed, 16)), 0);
  const std::size_t mask = buckets.size() - 1;
  // Every held shape is placed again, because its bucket depends on the new mask.
  for (std::size_t index = 0; index < shapes_.size(); ++index) {
    std::size_t bucket = hash_of(shapes_[index]) & mask;
    while (buckets[bucket] != 0) bucket = (bucket + 1) & mask;
    buckets[bucket] = static_cast<std::uint32_t>(index + 1);
  }
  buckets_.swap(buckets);
}

std::uint32_t ShapeMap::intern(TensorShape&& shape) noexcept {
  // Needs a nonempty buckets_ with a free bucket and room in shapes_, both from reserve_shapes,
  // since nothing here may allocate or throw.
  const std::size_t mask = buckets_.size() - 1;
  std::size_t bucket = hash_of(shape) & mask;
  for (; buckets_[bucket] != 0; bucket = (bucket + 1) & mask) {
    // A shape equal to one held returns that index, so values with equal shapes share one entry.
    if (shapes_[buckets_[bucket] - 1] == shape) return buckets_[bucket] - 1;
  }
  const auto index = static_cast<std::uint32_t>(shapes_.size());
  shapes_.push_back(std::move(shape));
  buckets_[bucket] = index + 1;
  return index;
}

void ShapeMap::reserve_append(std::uint32_t first, std::size_t count) {
  std::size_t fill = 0;
  bool new_run = true;
  if (!runs_.empty()) {
    // When first is at most the last held number, the unsigned subtraction wraps past kMaxGap and
    // a new run is reserved.
    const std::uint32_t gap = first - back_number() - 1;
    if (gap <= kMaxGap) {
      // Example: last held 10, first 13 gives a gap of 2, filled with two kAbsent slots instead of
      // a new run.
      fill = gap;
      new_run = false;
    }
  }
  slots_.reserve_more(fill + count);
  if (new_run) detail::reserve_more(runs_, 1);
}

void ShapeMap::append_slot(std::uint32_t number, std::uint32_t index) noexcept {
  // This must make the same choice as reserve_append so that the room it reserved is enough.
  if (runs_.empty() || number - back_number() - 1 > kMaxGap) {
    runs_.push_back(Run{number, slots_.size()});
  } else {
    for (std::uint32_t gap = number - back_number() - 1; gap > 0; --gap) slots_.push_back(kAbsent);
  }
  slots_.push_back(index);
  ++size_;
}

void ShapeMap::append(ValueId first, std::span<TensorShape> shapes) {
  if (shapes.empty()) return;
  // Example: first = 2^32 - 2 with three shapes needs numbers up to 2^32, so 2 > 1 and this
  // throws.
  if (shapes.size() - 1 > std::numeric_limits<std::uint32_t>::max() - first.number()) {
    throw std::length_error("vorn ShapeMap: value numbers past 2^32 - 1");
  }
  if (!runs_.empty() && first.number() <= back_number()) {
    // Not above the values held: entry by entry into a copy, which replaces this table at the end.
    ShapeMap copy = *this;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      // insert keeps an entry already held, so overlapping numbers keep their old shapes.
      copy.insert(ValueId(first.number() + static_cast<std::uint32_t>(i)), std::move(shapes[i]));
    }
    swap(copy);
    return;
  }
  // Allocation happens here, before the first entry is written, so a throw leaves the entries as
  // they were.
  reserve_append(first.number(), shapes.size());
  reserve_shapes(shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    append_slot(first.number() + static_cast<std::uint32_t>(i), intern(std::move(shapes[i])));
  }
}

bool ShapeMap::insert(ValueId value, TensorShape shape) {
  const std::uint32_t number = value.number();
  if (runs_.empty() || number > back_number()) {
    append(value, std::span(&shape, 1));
    return true;
  }
  const Found at = locate(number);
  if (at.slot != kNowhere) {
    // A value already present keeps its shape and the new one is refused.
    if (slots_[at.slot] != kAbsent) return false;
    reserve_shapes(1);
    slots_[at.slot] = intern(std::move(shape));
    ++size_;
    return true;
  }
  // Below the first run or in a gap between two: rebuild the runs with the entry in its place.
  // Built aside and swapped in, so that a throw leaves this table as it was.
  ShapeMap rebuilt;
  // All shapes and buckets are copied, so shapes no longer referenced stay interned.
  rebuilt.shapes_ = shapes_;
  rebuilt.buckets_ = buckets_;
  rebuilt.reserve_shapes(1);
  const std::uint32_t added = rebuilt.intern(std::move(shape));
  bool placed = false;
  std::size_t run = 0;
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    // Each run holds at least one slot, so moving to the next run when its offset is reached
    // tracks which run owns `slot`.
    if (run + 1 < runs_.size() && runs_[run + 1].offset == slot) ++run;
    // Absent slots are dropped; append_slot decides the gaps again in the rebuilt table.
    if (slots_[slot] == kAbsent) continue;
    const std::uint32_t held = runs_[run].first + static_cast<std::uint32_t>(slot - runs_[run].offset);
    // The number lies below the first run or in a gap wider than kMaxGap, so a larger held number
    // always exists and the entry is always placed.
    if (!placed && number < held) {
      rebuilt.reserve_append(number, 1);
      rebuilt.append_slot(number, added);
      placed = true;
    }
    rebuilt.reserve_append(held, 1);
    rebuilt.append_slot(held, slots_[slot]);
  }
  swap(rebuilt);
  return true;
}

bool operator==(const ShapeMap& left, const ShapeMap& right) {
  if (left.size() != right.size()) return false;
  // Equal sizes let both iterators advance together, comparing entries pair by pair in iteration
  // order.
  for (auto a = left.begin(), b = right.begin(); a != left.end(); ++a, ++b) {
    const auto [a_value, a_shape] = *a;
    const auto [b_value, b_shape] = *b;
    if (a_value != b_value || a_shape != b_shape) return false;
  }
  return true;
}

}  // namespace vorn_codegen::graph

// FlatSet: an ordered set kept as one sorted list; ShapeMap: a table of shapes indexed by value
// number. Both serve the records of a graph, where a node-based tree would spend a heap block on
// every value.
//
// Values are numbered in allocation order and every scope (the graph, a repeat body) inserts its
// values in that order, so an insertion is an append in practice. A sorted vector then gives
// ascending iteration, binary-search lookup and a fraction of the memory and time of a node-based
// tree. An insertion out of order is still correct (it shifts the tail), only slower.
//
// The entries sit in a vorn::support::StableVector: appending one never moves the others, so a
// large graph's maps grow without copying. Lookups need random access only, which it gives.
//
// Keys that carry a number (identifiers: `key.number()`) are found faster still. Between two
// entries of a strictly increasing list there are at most as many entries as numbers, so the key
// numbered k sits within k - front entries of the front and within back - k entries of the back.
// Values are numbered nearly densely, so that window is small wherever the key lies, and a lookup
// touches a few neighbouring entries instead of a binary search's cold cache lines.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "vorn/codegen/graph/types.hpp"
#include "vorn/support/stable_vector.hpp"

namespace vorn_codegen::graph {

namespace detail {

// Makes room for `count` more elements, growing geometrically (a plain reserve before every
// append would grow linearly). Reserving first lets a caller finish all allocation before it
// changes anything. The factor 1.5 rather than 2 keeps at most a third of a graph's largest
// lists unused, for about one more move per element; small lists (repeat bodies) start at 4.
template <class T>
void reserve_more(std::vector<T>& items, std::size_t count) {
  if (items.capacity() - items.size() >= count) return;
  items.reserve(std::max({items.size() + count, items.capacity() + items.capacity() / 2, std::size_t{4}}));
}

template <class Key>
concept Numbered = requires(const Key& key) {
  { key.number() } -> std::unsigned_integral;
};

// The first entry of the strictly increasing range [first, last) whose key is not less than `key`.
template <class Iterator, class Key, class KeyOf>
Iterator lower_bound(Iterator first, Iterator last, const Key& key, KeyOf key_of) {
  const auto less = [&](const auto& entry, const Key& k) { return key_of(entry) < k; };
  if constexpr (Numbered<Key>) {
    if (first == last) return first;
    const std::uint64_t number = key.number();
    const std::uint64_t front = key_of(*first).number();
    const std::uint64_t back = key_of(*(last - 1)).number();
    if (number <= front) return first;
    if (number > back) return last;
    const auto size = static_cast<std::uint64_t>(last - first);
    const std::uint64_t high = std::min(size - 1, number - front);
    const std::uint64_t low = back - number >= size - 1 ? 0 : size - 1 - (back - number);
    return std::lower_bound(first + static_cast<std::ptrdiff_t>(low), first + static_cast<std::ptrdiff_t>(high + 1),
                            key, less);
  } else {
    return std::lower_bound(first, last, key, less);
  }
}

}  // namespace detail

template <class Key>
class FlatSet {
 public:
  using value_type = Key;
  using const_iterator = typename vorn::support::StableVector<Key>::const_iterator;
  using iterator = const_iterator;

  FlatSet() = default;
  FlatSet(std::initializer_list<Key> keys) {
    for (const Key& key : keys) insert(key);
  }

  [[nodiscard]] const_iterator begin() const noexcept { return keys_.begin(); }
  [[nodiscard]] const_iterator end() const noexcept { return keys_.end(); }
  [[nodiscard]] std::size_t size() const noexcept { return keys_.size(); }
  [[nodiscard]] bool empty() const noexcept { return keys_.empty(); }

  [[nodiscard]] const_iterator find(const Key& key) const noexcept {
    const auto it = lower_bound(key);
    return it != keys_.end() && *it == key ? it : keys_.end();
  }
  [[nodiscard]] bool contains(const Key& key) const noexcept { return find(key) != keys_.end(); }

  // Adds `key` unless present; returns whether it was added.
  bool insert(const Key& key) {
    if (keys_.empty() || keys_.back() < key) {
      keys_.push_back(key);
      return true;
    }
    const auto it = lower_bound(key);
    if (*it == key) return false;
    keys_.insert(it, key);
    return true;
  }

  // Makes room for `count` more keys, so that the next `count` insertions cannot fail.
  void reserve_more(std::size_t count) { keys_.reserve_more(count); }

  friend bool operator==(const FlatSet&, const FlatSet&) = default;

 private:
  [[nodiscard]] const_iterator lower_bound(const Key& key) const noexcept {
    return detail::lower_bound(keys_.begin(), keys_.end(), key, [](const Key& k) -> const Key& { return k; });
  }

  vorn::support::StableVector<Key> keys_;
};

// The shapes of a scope's values: a map from ValueId to TensorShape, iterated in ascending ValueId
// order, kept as a table indexed by value number.
//
// Values are numbered densely by one counter per graph, and a scope (the graph, a repeat body)
// holds nearly every number of its own range: the numbers it misses are those its nested bodies
// took. So the table keeps one 4-byte slot per number, from the first number it holds, naming the
// value's shape among the table's distinct shapes (each held once: a chain of a million operations
// holds a handful). A lookup is an index, not a search. A missing number costs its 4-byte slot;
// past a gap of more than kMaxGap numbers (a large nested body, a hand-built sparse table) the
// table starts a new run instead, so the bytes stay proportional to the entries whatever the keys.
// Lookups in a table of several runs first find the run by binary search.
//
// Iterators are bidirectional; `*it` is a (ValueId, const TensorShape&) pair by value, so
// `const auto& [value, shape] : map`, `entry.first` / `entry.second` and `it->second` read as for a
// std::map, and `&it->second` is the address of the held shape. Insertion in ascending order is an
// append; inserting below the last key is correct but may rebuild the table (hand-built tables
// only). Every insertion is all or nothing: it allocates before it changes the table. Two tables
// are equal when they hold the same values with equal shapes, however their shapes were interned.
class ShapeMap {
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

  // A run of consecutive numbers from `first`, whose slots start at `offset`.
  struct Run {
    std::uint32_t first;
    std::size_t offset;
  };

 public:
  // Gaps up to this many numbers are held as absent slots; a longer gap starts a new run.
  static constexpr std::uint32_t kMaxGap = 16;

  using key_type = ValueId;
  using mapped_type = TensorShape;
  using value_type = std::pair<ValueId, const TensorShape&>;

  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using iterator_concept = std::bidirectional_iterator_tag;
    using value_type = ShapeMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;

    // What `it->` points at: the pair, held for the expression.
    struct Arrow {
      value_type entry;
      const value_type* operator->() const noexcept { return &entry; }
    };
    using pointer = Arrow;

    const_iterator() noexcept = default;

    value_type operator*() const noexcept { return {key(), map_->shapes_[map_->slots_[slot_]]}; }
    Arrow operator->() const noexcept { return Arrow{**this}; }
    // The entry's key alone, without finding its shape: for a walk that compares keys first.
    [[nodiscard]] ValueId key() const noexcept {
      const Run& run = map_->runs_[run_];
      return ValueId(run.first + static_cast<std::uint32_t>(slot_ - run.offset));
    }

    const_iterator& operator++() noexcept {
      do {
        ++slot_;
      } while (slot_ < map_->slots_.size() && map_->slots_[slot_] == kAbsent);
      if (run_ + 1 < map_->runs_.size() && map_->runs_[run_ + 1].offset <= slot_) ++run_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    const_iterator& operator--() noexcept {
      do {
        --slot_;
      } while (map_->slots_[slot_] == kAbsent);
      if (run_ == map_->runs_.size()) --run_;
      while (map_->runs_[run_].offset > slot_) --run_;
      return *this;
    }
    const_iterator operator--(int) noexcept {
      const_iterator old = *this;
      --*this;
      return old;
    }

    friend bool operator==(const const_iterator& left, const const_iterator& right) noexcept {
      return left.slot_ == right.slot_;
    }

    // A number distinct for each entry of the table and below its positions(): an index for a
    // side table of flags per entry (positions may be unused, so it is not the entry's rank).
    [[nodiscard]] std::size_t position() const noexcept { return slot_; }

   private:
    friend class ShapeMap;
    const_iterator(const ShapeMap* map, std::size_t slot, std::size_t run) noexcept
        : map_(map), slot_(slot), run_(run) {}

    const ShapeMap* map_ = nullptr;
    std::size_t slot_ = 0;  // a present slot, or slots_.size() at the end
    std::size_t run_ = 0;   // the run holding slot_; runs_.size() at the end
  };
  using iterator = const_iterator;

  ShapeMap() = default;
  ShapeMap(std::initializer_list<std::pair<ValueId, TensorShape>> entries);
  ShapeMap(const ShapeMap&) = default;
  ShapeMap(ShapeMap&& other) noexcept;
  ShapeMap& operator=(const ShapeMap& other) {
    if (this != &other) ShapeMap(other).swap(*this);
    return *this;
  }
  ShapeMap& operator=(ShapeMap&& other) noexcept;
  ~ShapeMap() = default;
  void swap(ShapeMap& other) noexcept;

  [[nodiscard]] const_iterator begin() const noexcept { return {this, 0, 0}; }
  [[nodiscard]] const_iterator end() const noexcept { return {this, slots_.size(), runs_.size()}; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  // One more than the largest const_iterator::position(); at least size().
  [[nodiscard]] std::size_t positions() const noexcept { return slots_.size(); }

  // The shape of `value`, or null. Constant time in a table of one run.
  [[nodiscard]] const TensorShape* lookup(ValueId value) const noexcept {
    const Found at = locate(value.number());
    if (at.slot == kNowhere || slots_[at.slot] == kAbsent) return nullptr;
    return &shapes_[slots_[at.slot]];
  }
  [[nodiscard]] bool contains(ValueId value) const noexcept { return lookup(value) != nullptr; }
  [[nodiscard]] const_iterator find(ValueId value) const noexcept {
    const Found at = locate(value.number());
    if (at.slot == kNowhere || slots_[at.slot] == kAbsent) return end();
    return {this, at.slot, at.run};
  }

  // Adds the entry unless `value` is present; returns whether it was added.
  bool insert(ValueId value, TensorShape shape);

  // Gives `shapes[i]` to the value numbered `first` + i, for every i, all or nothing: either every
  // entry is added or (on a throw) the table is as it was. The values must be above every value
  // held (fresh numbers, as the builder takes them). The shapes are moved from.
  void append(ValueId first, std::span<TensorShape> shapes);

  friend bool operator==(const ShapeMap& left, const ShapeMap& right);

 private:
  static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
  struct Found {
    std::size_t slot;  // kNowhere when the number lies outside every run
    std::size_t run;
  };

  [[nodiscard]] std::size_t run_end(std::size_t run) const noexcept {
    return run + 1 < runs_.size() ? runs_[run + 1].offset : slots_.size();
  }
  [[nodiscard]] Found locate(std::uint32_t number) const noexcept {
    if (runs_.empty()) return {kNowhere, 0};
    std::size_t run = runs_.size() - 1;
    if (number < runs_[run].first) {
      if (number < runs_.front().first) return {kNowhere, 0};
      run = locate_run(number);
    }
    const std::size_t slot = runs_[run].offset + (number - runs_[run].first);
    return {slot < run_end(run) ? slot : kNowhere, run};
  }
  // The last run whose first number is at most `number`, which is at least the first run's.
  [[nodiscard]] std::size_t locate_run(std::uint32_t number) const noexcept;
  // The last number held, if any.
  [[nodiscard]] std::uint32_t back_number() const noexcept {
    return runs_.back().first + static_cast<std::uint32_t>(slots_.size() - 1 - runs_.back().offset);
  }

  // The index of `shape` among the distinct shapes, or kAbsent.
  [[nodiscard]] std::uint32_t find_shape(const TensorShape& shape) const noexcept;
  // Makes room for `count` more distinct shapes, so that intern() cannot throw for them.
  void reserve_shapes(std::size_t count);
  // The index of `shape`, added if new; needs room reserved.
  std::uint32_t intern(TensorShape&& shape) noexcept;
  // Makes room to append values `first` .. `first` + count - 1 above the last one held.
  void reserve_append(std::uint32_t first, std::size_t count);
  // Appends value `number` (above the last one held) with shape index `index`; needs room reserved.
  void append_slot(std::uint32_t number, std::uint32_t index) noexcept;

  std::vector<Run> runs_;                             // ascending, disjoint, gaps above kMaxGap between
  vorn::support::StableVector<std::uint32_t> slots_;  // per number: an index into shapes_, or kAbsent
  vorn::support::StableVector<TensorShape> shapes_;   // the distinct shapes, in order of first use
  std::vector<std::uint32_t> buckets_;                // open addressing over shapes_: index + 1, 0 when free
  std::size_t size_ = 0;
};

}  // namespace vorn_codegen::graph

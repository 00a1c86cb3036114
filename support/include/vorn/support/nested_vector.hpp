// NestedVector<T>: a list of lists of T, held in one heap block behind one pointer (at 4-byte
// alignment). For records that carry a few short lists of identifiers that are written once and
// then only read or renumbered in place (a lowered loop's iterated sequences): a list of
// std::vectors spends a block per inner list and three words for each.
//
// The block: the number of lists (32-bit), the end offset of each list in the items (32-bit), then
// every list's items one after another at T's alignment. One list of eight 4-byte identifiers takes
// 40 bytes; an empty NestedVector holds no block. It holds at most 2^32 - 1 lists and 2^32 - 1
// items in all (more throws std::length_error).
//
// What callers use of a list of std::vectors works alike: size(), empty(), [i], front(), back(),
// range-for (also `for (auto& list : lists)`), and each list reads as a std::vector would (size(),
// empty(), [i], front(), back(), range-for over T&, == with another list or a std::vector) and
// converts to a std::vector. The lists' lengths are fixed: a list's items may be changed in place;
// to change a length, assign a new NestedVector. value_type is std::vector<T>, so a caller can take
// lists out into std::vector<value_type> and assign them back (`assign(first, last)`). It is built
// and assigned from any range of ranges of T (a std::vector<std::vector<T>>, an initializer list of
// them), and == compares with such a range. Copying copies the block; T is trivially copyable.
// Calls that allocate do so before changing anything, so a throwing call leaves the list as it was.
//
// [i] and the iterators hand out a List: a view of the list's items (pointer and length) that is
// made on access. The iterators keep the view they last handed out and return a reference to it,
// so `auto& list = *it` works as for a std::vector's iterators while the iterator lives (as in
// range-for); a reference from [i] does not exist, so there `auto list = lists[i]` is the way.
#pragma once

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <ranges>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorn/support/packed.hpp"

namespace vorn::support {

template <class T>
class NestedVector {
  static_assert(std::is_trivially_copyable_v<T>, "NestedVector holds trivially copyable items only");
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  using Count = std::uint32_t;
  static constexpr std::size_t kMax = std::numeric_limits<Count>::max();

  // Where the items start in a block of `lists` lists.
  static constexpr std::size_t items_offset(std::size_t lists) noexcept {
    const std::size_t counts = sizeof(Count) * (1 + lists);
    return (counts + alignof(T) - 1) / alignof(T) * alignof(T);
  }

 public:
  // A view of one list's items, pointer and length; Const views give const items.
  template <bool Const>
  class List {
    using Item = std::conditional_t<Const, const T, T>;

   public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Item&;
    using const_reference = const T&;
    using iterator = Item*;
    using const_iterator = const T*;

    List() noexcept = default;
    List(Item* items, std::size_t size) noexcept : items_(items), size_(size) {}
    operator List<true>() const noexcept  // NOLINT: implicit, as a pointer to const
        requires(!Const) {
      return {items_, size_};
    }
    // A copy of the items, for a caller that keeps the list apart from its NestedVector.
    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }  // NOLINT: implicit by design

    [[nodiscard]] Item* data() const noexcept { return items_; }
    [[nodiscard]] Item* begin() const noexcept { return items_; }
    [[nodiscard]] Item* end() const noexcept { return items_ + size_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] Item& operator[](std::size_t index) const noexcept { return items_[index]; }
    [[nodiscard]] Item& front() const noexcept { return items_[0]; }
    [[nodiscard]] Item& back() const noexcept { return items_[size_ - 1]; }

    // Equal when the items are, against another list or any range of T (a std::vector).
    template <std::ranges::input_range Range>
    requires std::equality_comparable_with<const T&, std::ranges::range_reference_t<const Range>>
    friend bool operator==(const List& left, const Range& right) {
      return std::equal(left.begin(), left.end(), std::ranges::begin(right), std::ranges::end(right));
    }

   private:
    Item* items_ = nullptr;
    std::size_t size_ = 0;
  };

 private:
  // Hands out the list at its position by reference to a view it keeps (see above). An input
  // iterator: the reference lives in the iterator, which a forward iterator's may not.
  template <bool Const>
  class Iterator {
    using Owner = std::conditional_t<Const, const NestedVector, NestedVector>;

   public:
    using iterator_concept = std::input_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = std::vector<T>;
    using difference_type = std::ptrdiff_t;
    using reference = List<Const>&;

    Iterator() noexcept = default;
    Iterator(Owner* owner, std::size_t index) noexcept : owner_(owner), index_(index) {}
    operator Iterator<true>() const noexcept  // NOLINT: implicit, as for std::vector's iterators
        requires(!Const) {
      return {owner_, index_};
    }

    List<Const>& operator*() const noexcept {
      view_ = (*owner_)[index_];
      return view_;
    }
    List<Const>* operator->() const noexcept { return &**this; }
    Iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    Iterator operator++(int) noexcept { return {owner_, index_++}; }
    friend bool operator==(const Iterator& left, const Iterator& right) noexcept { return left.index_ == right.index_; }
    friend difference_type operator-(const Iterator& left, const Iterator& right) noexcept {
      return static_cast<difference_type>(left.index_) - static_cast<difference_type>(right.index_);
    }

   private:
    Owner* owner_ = nullptr;
    std::size_t index_ = 0;
    mutable List<Const> view_;
  };

 public:
  using value_type = std::vector<T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  NestedVector() noexcept = default;
  NestedVector(std::initializer_list<std::vector<T>> lists) { build(lists.begin(), lists.end()); }
  template <std::input_iterator First, std::sentinel_for<First> Last>
  NestedVector(First first, Last last) {
    build(std::move(first), std::move(last));
  }
  // From any range of ranges of T: implicit, so `lists = std::vector<std::vector<T>>{...}` reads as
  // it does for a list of std::vectors.
  template <std::ranges::input_range Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, NestedVector> &&
           std::ranges::input_range<std::ranges::range_reference_t<Range>> &&
           std::convertible_to<std::ranges::range_reference_t<std::ranges::range_reference_t<Range>>, T>)
      NestedVector(Range&& range) {  // NOLINT: implicit by design
    build(std::ranges::begin(range), std::ranges::end(range));
  }
  NestedVector(const NestedVector& other) {
    if (other.block() == nullptr) return;
    const std::size_t bytes = other.block_bytes();
    std::byte* copy = static_cast<std::byte*>(::operator new(bytes));
    std::memcpy(copy, other.block(), bytes);
    block_.set(copy);
  }
  NestedVector(NestedVector&& other) noexcept : block_(other.block_.exchange(nullptr)) {}
  NestedVector& operator=(const NestedVector& other) {
    if (this != &other) *this = NestedVector(other);
    return *this;
  }
  NestedVector& operator=(NestedVector&& other) noexcept {
    if (this != &other) release(block_.exchange(other.block_.exchange(nullptr)));
    return *this;
  }
  NestedVector& operator=(std::initializer_list<std::vector<T>> lists) { return *this = NestedVector(lists); }
  ~NestedVector() { release(block()); }

  template <std::input_iterator First, std::sentinel_for<First> Last>
  void assign(First first, Last last) {
    *this = NestedVector(std::move(first), std::move(last));
  }
  void clear() noexcept { release(block_.exchange(nullptr)); }

  [[nodiscard]] size_type size() const noexcept { return block() == nullptr ? 0 : lists(); }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }

  [[nodiscard]] List<false> operator[](size_type index) noexcept {
    const auto [start, end] = bounds(index);
    return {items() + start, end - start};
  }
  [[nodiscard]] List<true> operator[](size_type index) const noexcept {
    const auto [start, end] = bounds(index);
    return {items() + start, end - start};
  }
  [[nodiscard]] List<false> front() noexcept { return (*this)[0]; }
  [[nodiscard]] List<true> front() const noexcept { return (*this)[0]; }
  [[nodiscard]] List<false> back() noexcept { return (*this)[size() - 1]; }
  [[nodiscard]] List<true> back() const noexcept { return (*this)[size() - 1]; }

  [[nodiscard]] iterator begin() noexcept { return {this, 0}; }
  [[nodiscard]] iterator end() noexcept { return {this, size()}; }
  [[nodiscard]] const_iterator begin() const noexcept { return {this, 0}; }
  [[nodiscard]] const_iterator end() const noexcept { return {this, size()}; }

  friend bool operator==(const NestedVector& left, const NestedVector& right) { return equal(left, right); }
  // Against any range of ranges of T: `lists == std::vector<std::vector<T>>{...}`.
  template <std::ranges::input_range Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, NestedVector> &&
           std::ranges::input_range<std::ranges::range_reference_t<const Range>>) friend bool
  operator==(const NestedVector& left, const Range& right) {
    return equal(left, right);
  }

 private:
  template <class Range>
  static bool equal(const NestedVector& left, const Range& right) {
    std::size_t index = 0;
    for (const auto& list : right) {
      if (index == left.size() || !(left[index] == list)) return false;
      ++index;
    }
    return index == left.size();
  }

  [[nodiscard]] std::byte* block() const noexcept { return block_.get(); }
  [[nodiscard]] Count count_at(std::size_t slot) const noexcept {
    Count value;
    std::memcpy(&value, block() + slot * sizeof(Count), sizeof value);
    return value;
  }
  [[nodiscard]] std::size_t lists() const noexcept { return count_at(0); }
  [[nodiscard]] std::size_t total_items() const noexcept { return lists() == 0 ? 0 : count_at(lists()); }
  [[nodiscard]] T* items() const noexcept {
    return std::launder(reinterpret_cast<T*>(block() + items_offset(lists())));
  }
  [[nodiscard]] std::pair<std::size_t, std::size_t> bounds(std::size_t index) const noexcept {
    return {index == 0 ? 0 : count_at(index), count_at(index + 1)};
  }
  [[nodiscard]] std::size_t block_bytes() const noexcept { return items_offset(lists()) + total_items() * sizeof(T); }

  // Two passes over the lists (count, then copy) where they can be read twice; otherwise they are
  // copied out first. An empty range of lists holds no block; a range of empty lists does.
  template <class First, class Last>
  void build(First first, Last last) {
    if constexpr (std::forward_iterator<First> && std::ranges::forward_range<std::iter_reference_t<First>>) {
      std::size_t lists = 0;
      std::size_t total = 0;
      for (First at = first; at != last; ++at) {
        auto&& list = *at;
        ++lists;
        total += static_cast<std::size_t>(std::ranges::distance(list));
        if (lists > kMax - 1 || total > kMax) throw std::length_error("vorn NestedVector: too many lists or items");
      }
      if (lists == 0) return;
      const std::size_t offset = items_offset(lists);
      if (total > (std::numeric_limits<std::size_t>::max() - offset) / sizeof(T)) {
        throw std::length_error("vorn NestedVector: too many items");
      }
      std::byte* fresh = static_cast<std::byte*>(::operator new(offset + total * sizeof(T)));
      const auto put = [fresh](std::size_t slot, std::size_t value) {
        const Count count = static_cast<Count>(value);
        std::memcpy(fresh + slot * sizeof(Count), &count, sizeof count);
      };
      put(0, lists);
      T* out = reinterpret_cast<T*>(fresh + offset);
      std::size_t written = 0;
      std::size_t index = 0;
      try {
        for (; first != last; ++first) {
          auto&& list = *first;
          for (auto&& item : list) std::construct_at(out + written++, static_cast<T>(item));
          put(++index, written);
        }
      } catch (...) {
        release(fresh);
        throw;
      }
      release(block_.exchange(fresh));
    } else {
      std::vector<std::vector<T>> lists;
      for (; first != last; ++first) {
        auto&& list = *first;
        if constexpr (std::constructible_from<std::vector<T>, decltype(list)>) {
          lists.emplace_back(std::forward<decltype(list)>(list));
        } else {
          lists.emplace_back(std::ranges::begin(list), std::ranges::end(list));
        }
      }
      build(lists.cbegin(), lists.cend());
    }
  }

  static void release(std::byte* block) noexcept { ::operator delete(block); }

  PackedPointer<std::byte> block_;
};

}  // namespace vorn::support

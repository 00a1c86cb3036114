// HeapVector<T>: a list that is one pointer wide. Its size and capacity live in front of the
// elements in the one heap block, and an empty list holds no block at all.
//
// The size and capacity are 32-bit (a list holds at most 2^32 - 1 elements; growing past that
// throws std::length_error, as std::vector does past its max_size), and the pointer is held at
// 4-byte alignment: the header then takes 8 bytes of the block, and the list aligns a record
// holding it to no more than 4.
//
// For lists that most records of a kind leave empty or never read on the hot path (a lowered
// loop's iterated sequences): a std::vector spends three words in every record for them. The API
// is the part of std::vector that such callers use, with the same value semantics: copying copies
// the elements, == compares them (also against any other range of T, so a test can compare with a
// std::vector literal), and it is built and assigned from a std::vector or any range of T.
// Calls that allocate do so before changing anything, so a throwing call leaves the list as it was.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <ranges>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "vorn/support/packed.hpp"

namespace vorn::support {

template <class T>
class HeapVector {
  struct Header {
    std::uint32_t size;
    std::uint32_t capacity;
  };
  // The elements start after the header, at T's alignment.
  static constexpr std::size_t kOffset = (sizeof(Header) + alignof(T) - 1) / alignof(T) * alignof(T);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "HeapVector takes plainly aligned elements only");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  HeapVector() noexcept = default;
  HeapVector(std::initializer_list<T> items) { append_range(items.begin(), items.end()); }
  // From any range of T: implicit, so `list = std::vector{...}` reads as it does for a vector.
  template <std::ranges::input_range Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, HeapVector> &&
           std::constructible_from<T, std::ranges::range_reference_t<Range>>)
      HeapVector(Range&& range) {  // NOLINT: implicit by design
    append_range(std::ranges::begin(range), std::ranges::end(range));
  }
  HeapVector(const HeapVector& other) { append_range(other.begin(), other.end()); }
  HeapVector(HeapVector&& other) noexcept : block_(other.block_.exchange(nullptr)) {}
  HeapVector& operator=(const HeapVector& other) {
    if (this != &other) *this = HeapVector(other);
    return *this;
  }
  HeapVector& operator=(HeapVector&& other) noexcept {
    if (this != &other) {
      release(block_.exchange(other.block_.exchange(nullptr)));
    }
    return *this;
  }
  HeapVector& operator=(std::initializer_list<T> items) { return *this = HeapVector(items); }
  ~HeapVector() { release(block_.get()); }

  [[nodiscard]] T* data() noexcept { return block() == nullptr ? nullptr : elements(block()); }
  [[nodiscard]] const T* data() const noexcept { return block() == nullptr ? nullptr : elements(block()); }
  [[nodiscard]] iterator begin() noexcept { return data(); }
  [[nodiscard]] iterator end() noexcept { return data() + size(); }
  [[nodiscard]] const_iterator begin() const noexcept { return data(); }
  [[nodiscard]] const_iterator end() const noexcept { return data() + size(); }

  [[nodiscard]] size_type size() const noexcept { return block() == nullptr ? 0 : block()->size; }
  [[nodiscard]] size_type capacity() const noexcept { return block() == nullptr ? 0 : block()->capacity; }
  [[nodiscard]] static constexpr size_type max_size() noexcept {
    return std::min<size_type>(std::numeric_limits<std::uint32_t>::max(),
                               (std::numeric_limits<size_type>::max() - kOffset) / sizeof(T));
  }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }

  [[nodiscard]] T& operator[](size_type index) noexcept { return data()[index]; }
  [[nodiscard]] const T& operator[](size_type index) const noexcept { return data()[index]; }
  [[nodiscard]] T& front() noexcept { return data()[0]; }
  [[nodiscard]] const T& front() const noexcept { return data()[0]; }
  [[nodiscard]] T& back() noexcept { return data()[size() - 1]; }
  [[nodiscard]] const T& back() const noexcept { return data()[size() - 1]; }

  void reserve(size_type count) {
    if (count > capacity()) reallocate(count);
  }
  void clear() noexcept { release(block_.exchange(nullptr)); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size() == capacity()) {
      // Built first: the arguments may refer to an element that growing moves.
      T item(std::forward<Args>(args)...);
      if (size() == max_size()) throw std::length_error("vorn HeapVector: too many elements");
      reallocate(std::clamp<size_type>(2 * capacity(), 4, max_size()));
      return push_unchecked(std::move(item));
    }
    return push_unchecked(std::forward<Args>(args)...);
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }

  template <std::input_iterator Iterator, std::sentinel_for<Iterator> Sentinel>
  void assign(Iterator first, Sentinel last) {
    HeapVector fresh;
    fresh.append_range(std::move(first), std::move(last));
    *this = std::move(fresh);
  }

  friend bool operator==(const HeapVector& left, const HeapVector& right) {
    return std::equal(left.begin(), left.end(), right.begin(), right.end());
  }
  template <std::ranges::input_range Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, HeapVector> &&
           std::equality_comparable_with<const T&, std::ranges::range_reference_t<const Range>>) friend bool
  operator==(const HeapVector& left, const Range& right) {
    return std::equal(left.begin(), left.end(), std::ranges::begin(right), std::ranges::end(right));
  }

 private:
  static T* elements(Header* block) noexcept {
    return std::launder(reinterpret_cast<T*>(reinterpret_cast<std::byte*>(block) + kOffset));
  }
  static const T* elements(const Header* block) noexcept {
    return std::launder(reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(block) + kOffset));
  }

  template <class... Args>
  T& push_unchecked(Args&&... args) {
    Header* const header = block();
    T* slot = std::construct_at(elements(header) + header->size, std::forward<Args>(args)...);
    ++header->size;
    return *slot;
  }

  template <class Iterator, class Sentinel>
  void append_range(Iterator first, Sentinel last) {
    if constexpr (std::forward_iterator<Iterator>) {
      reserve(size() + static_cast<size_type>(std::ranges::distance(first, last)));
    }
    for (; first != last; ++first) emplace_back(*first);
  }

  // Moves the elements into a fresh block of `count` slots; allocates before changing anything.
  void reallocate(size_type count) {
    if (count > max_size()) throw std::length_error("vorn HeapVector: too many elements");
    auto* fresh = ::new (::operator new(kOffset + count * sizeof(T))) Header{0, static_cast<std::uint32_t>(count)};
    if (Header* const old = block(); old != nullptr) {
      T* from = elements(old);
      try {
        for (; fresh->size < old->size; ++fresh->size) {
          std::construct_at(elements(fresh) + fresh->size, std::move_if_noexcept(from[fresh->size]));
        }
      } catch (...) {
        release(fresh);
        throw;
      }
    }
    release(block_.exchange(fresh));
  }

  [[nodiscard]] Header* block() const noexcept { return block_.get(); }

  static void release(Header* block) noexcept {
    if (block == nullptr) return;
    std::destroy_n(elements(block), block->size);
    block->~Header();
    ::operator delete(block);
  }

  PackedPointer<Header> block_;
};

}  // namespace vorn::support

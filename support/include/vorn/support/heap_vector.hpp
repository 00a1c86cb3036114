// HeapVector<T>: a list that is one pointer wide. Its size and capacity live in front of the
// elements in the one heap block, and an empty list holds no block at all.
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
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <ranges>
#include <type_traits>
#include <utility>

namespace vorn::support {

template <class T>
class HeapVector {
  struct Header {
    std::size_t size;
    std::size_t capacity;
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
  HeapVector(HeapVector&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  HeapVector& operator=(const HeapVector& other) {
    if (this != &other) *this = HeapVector(other);
    return *this;
  }
  HeapVector& operator=(HeapVector&& other) noexcept {
    if (this != &other) {
      release(std::exchange(block_, std::exchange(other.block_, nullptr)));
    }
    return *this;
  }
  HeapVector& operator=(std::initializer_list<T> items) { return *this = HeapVector(items); }
  ~HeapVector() { release(block_); }

  [[nodiscard]] T* data() noexcept { return block_ == nullptr ? nullptr : elements(block_); }
  [[nodiscard]] const T* data() const noexcept { return block_ == nullptr ? nullptr : elements(block_); }
  [[nodiscard]] iterator begin() noexcept { return data(); }
  [[nodiscard]] iterator end() noexcept { return data() + size(); }
  [[nodiscard]] const_iterator begin() const noexcept { return data(); }
  [[nodiscard]] const_iterator end() const noexcept { return data() + size(); }

  [[nodiscard]] size_type size() const noexcept { return block_ == nullptr ? 0 : block_->size; }
  [[nodiscard]] size_type capacity() const noexcept { return block_ == nullptr ? 0 : block_->capacity; }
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
  void clear() noexcept { release(std::exchange(block_, nullptr)); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size() == capacity()) {
      // Built first: the arguments may refer to an element that growing moves.
      T item(std::forward<Args>(args)...);
      reallocate(std::max<size_type>(4, 2 * capacity()));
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
    T* slot = std::construct_at(elements(block_) + block_->size, std::forward<Args>(args)...);
    ++block_->size;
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
    auto* block = ::new (::operator new(kOffset + count * sizeof(T))) Header{0, count};
    if (block_ != nullptr) {
      T* from = elements(block_);
      try {
        for (; block->size < block_->size; ++block->size) {
          std::construct_at(elements(block) + block->size, std::move_if_noexcept(from[block->size]));
        }
      } catch (...) {
        release(block);
        throw;
      }
    }
    release(std::exchange(block_, block));
  }

  static void release(Header* block) noexcept {
    if (block == nullptr) return;
    std::destroy_n(elements(block), block->size);
    block->~Header();
    ::operator delete(block);
  }

  Header* block_ = nullptr;
};

}  // namespace vorn::support

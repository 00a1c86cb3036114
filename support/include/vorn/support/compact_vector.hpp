// CompactVector<T>: a list that is one pointer wide. Its size and capacity live in the heap block
// in front of the elements, and an empty list holds no block at all.
//
// For a record field that is nearly always empty and must stay small when it is not (a repeat's
// iterated sequences): a std::vector costs three words in every record, this costs one. Elements
// must be trivially copyable (identifiers), so nothing but allocation can throw, and every call
// that allocates does so before it changes anything. The API is the part of std::vector's that
// such fields need; a list is a contiguous range (it converts to std::span<const T>), is built from
// and compares equal with any range of T (`list = std::vector<T>{...}`, `list == vector`).
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn::support {

template <class T>
class CompactVector {
  static_assert(std::is_trivially_copyable_v<T>, "CompactVector holds trivially copyable elements only");

  struct Header {
    std::size_t size;
    std::size_t capacity;
  };
  static_assert(alignof(T) <= alignof(Header), "elements follow the header without padding");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;

  CompactVector() noexcept = default;
  CompactVector(std::initializer_list<T> items) { copy_from(items.begin(), items.size()); }
  template <std::input_iterator Iterator, std::sentinel_for<Iterator> Sentinel>
  requires std::convertible_to<std::iter_reference_t<Iterator>, T> CompactVector(Iterator first, Sentinel last) {
    for (; first != last; ++first) push_back(static_cast<T>(*first));
  }
  // From any range of T: implicit, so `list = std::vector{...}` reads as for a std::vector field.
  template <std::ranges::input_range Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, CompactVector> &&
           std::convertible_to<std::ranges::range_reference_t<Range>, T>)
      CompactVector(Range&& range) {  // NOLINT: implicit by design
    if constexpr (std::ranges::sized_range<Range>) reserve(static_cast<size_type>(std::ranges::size(range)));
    for (auto&& item : range) push_back(static_cast<T>(item));
  }

  CompactVector(const CompactVector& other) { copy_from(other.data(), other.size()); }
  CompactVector(CompactVector&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CompactVector& operator=(const CompactVector& other) {
    if (this != &other) CompactVector(other).swap(*this);
    return *this;
  }
  CompactVector& operator=(CompactVector&& other) noexcept {
    if (this != &other) CompactVector(std::move(other)).swap(*this);
    return *this;
  }
  ~CompactVector() { release(block_); }

  void swap(CompactVector& other) noexcept { std::swap(block_, other.block_); }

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

  explicit operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

  void reserve(size_type count) {
    if (count > capacity()) reallocate(count);
  }
  void push_back(const T& item) {
    const T copy = item;  // `item` may be an element of this list
    if (size() == capacity()) reallocate(std::max<size_type>(2 * capacity(), 1));
    std::memcpy(static_cast<void*>(elements(block_) + block_->size), &copy, sizeof(T));
    ++block_->size;
  }
  void pop_back() noexcept { --block_->size; }
  // Keeps the block for reuse, as std::vector does.
  void clear() noexcept {
    if (block_ != nullptr) block_->size = 0;
  }

  // Against another list or any contiguous range of T: `repeat.iterated_inputs == std::vector{...}`.
  template <std::ranges::contiguous_range Range>
  requires std::same_as<std::ranges::range_value_t<Range>, T>
  friend bool operator==(const CompactVector& left, const Range& right) { return std::ranges::equal(left, right); }

 private:
  static T* elements(Header* block) noexcept { return reinterpret_cast<T*>(block + 1); }
  static const T* elements(const Header* block) noexcept { return reinterpret_cast<const T*>(block + 1); }

  static Header* allocate(size_type capacity) {
    if (capacity > (static_cast<size_type>(-1) - sizeof(Header)) / sizeof(T)) throw std::bad_array_new_length();
    auto* block = static_cast<Header*>(::operator new(sizeof(Header) + capacity * sizeof(T)));
    block->capacity = capacity;
    return block;
  }
  static void release(Header* block) noexcept {
    if (block != nullptr) ::operator delete(block, sizeof(Header) + block->capacity * sizeof(T));
  }

  // A block of exactly `count` elements copied from `items`; none for an empty list.
  void copy_from(const T* items, size_type count) {
    if (count == 0) return;
    block_ = allocate(count);
    block_->size = count;
    std::memcpy(static_cast<void*>(elements(block_)), items, count * sizeof(T));
  }
  // Moves the elements to a block of `count` >= size() slots; throws before changing anything.
  void reallocate(size_type count) {
    Header* block = allocate(count);
    const size_type held = size();
    block->size = held;
    if (held != 0) std::memcpy(static_cast<void*>(elements(block)), elements(block_), held * sizeof(T));
    release(std::exchange(block_, block));
  }

  Header* block_ = nullptr;
};

}  // namespace vorn::support

// CompactInlineVector<T, N>: InlineVector's narrower sibling. It holds up to N trivially copyable
// elements inside itself and moves to the heap beyond that, like InlineVector, but spends no word
// on a capacity and aligns only as T does: the capacity of a heap list sits in front of its
// elements in the heap block, whether the list is on the heap is the size's top bit, and the heap
// pointer is kept as bytes. Two 4-byte identifiers then take 12 bytes, not 16, and a record with
// two such lists and 4-byte fields around them packs without padding.
//
// The API is InlineVector's, less what no caller of a short list needs (no ordering, no insert);
// the sizes it holds stop at 2^31 - 1 (the top bit is the flag). A list is a contiguous range, so
// it converts to std::span<const T>, and it is built from and compares equal with any range of T.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <ranges>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn::support {

template <class T, std::size_t N>
class CompactInlineVector {
  static_assert(N > 0, "a CompactInlineVector holds at least one element inline");
  static_assert(std::is_trivially_copyable_v<T>, "CompactInlineVector holds trivially copyable elements only");
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  static constexpr std::uint32_t kHeapBit = std::uint32_t{1} << 31;
  // The heap block: the capacity, then the elements at T's alignment.
  static constexpr std::size_t kOffset = (sizeof(std::uint32_t) + alignof(T) - 1) / alignof(T) * alignof(T);

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  CompactInlineVector() noexcept = default;
  CompactInlineVector(std::initializer_list<T> items) { copy_from(items.begin(), items.size()); }
  template <std::input_iterator Iterator, std::sentinel_for<Iterator> Sentinel>
  requires std::convertible_to<std::iter_reference_t<Iterator>, T> CompactInlineVector(Iterator first, Sentinel last) {
    assign(first, last);
  }
  // From any range of T: implicit, so `list = std::vector{...}` reads as it does for a vector.
  template <std::ranges::input_range Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, CompactInlineVector> &&
           std::convertible_to<std::ranges::range_reference_t<Range>, T>)
      CompactInlineVector(Range&& range) {  // NOLINT: implicit by design
    assign(std::ranges::begin(range), std::ranges::end(range));
  }
  CompactInlineVector(const CompactInlineVector& other) { copy_from(other.data(), other.size()); }
  CompactInlineVector(CompactInlineVector&& other) noexcept { take(other); }
  CompactInlineVector& operator=(const CompactInlineVector& other) {
    if (this != &other) copy_from(other.data(), other.size());
    return *this;
  }
  CompactInlineVector& operator=(CompactInlineVector&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  CompactInlineVector& operator=(std::initializer_list<T> items) {
    copy_from(items.begin(), items.size());
    return *this;
  }
  ~CompactInlineVector() { release(); }

  [[nodiscard]] T* data() noexcept { return on_heap() ? heap_elements() : reinterpret_cast<T*>(bytes_); }
  [[nodiscard]] const T* data() const noexcept {
    return on_heap() ? heap_elements() : reinterpret_cast<const T*>(bytes_);
  }
  [[nodiscard]] iterator begin() noexcept { return data(); }
  [[nodiscard]] iterator end() noexcept { return data() + size(); }
  [[nodiscard]] const_iterator begin() const noexcept { return data(); }
  [[nodiscard]] const_iterator end() const noexcept { return data() + size(); }

  [[nodiscard]] size_type size() const noexcept { return size_ & ~kHeapBit; }
  [[nodiscard]] size_type capacity() const noexcept { return on_heap() ? *heap_block() : N; }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  [[nodiscard]] static constexpr size_type max_size() noexcept { return kHeapBit - 1; }
  [[nodiscard]] bool is_inline() const noexcept { return !on_heap(); }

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
  void clear() noexcept { set_size(0); }

  void push_back(const T& item) {
    const T copy = item;  // `item` may be an element of this list
    if (size() == capacity()) reallocate(std::max(size() + 1, 2 * capacity()));
    std::construct_at(data() + size(), copy);
    set_size(size() + 1);
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    push_back(T(std::forward<Args>(args)...));
    return back();
  }
  void pop_back() noexcept { set_size(size() - 1); }

  template <std::input_iterator Iterator, std::sentinel_for<Iterator> Sentinel>
  void assign(Iterator first, Sentinel last) {
    if constexpr (std::contiguous_iterator<Iterator> && std::sized_sentinel_for<Sentinel, Iterator> &&
                  std::same_as<std::iter_value_t<Iterator>, T>) {
      copy_from(std::to_address(first), static_cast<size_type>(last - first));
    } else {
      CompactInlineVector fresh;
      for (; first != last; ++first) fresh.push_back(static_cast<T>(*first));
      *this = std::move(fresh);
    }
  }
  void assign(std::initializer_list<T> items) { copy_from(items.begin(), items.size()); }

  friend bool operator==(const CompactInlineVector& left, const CompactInlineVector& right) {
    return std::equal(left.begin(), left.end(), right.begin(), right.end());
  }
  template <std::ranges::contiguous_range Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, CompactInlineVector> &&
           std::same_as<std::ranges::range_value_t<Range>, T>) friend bool
  operator==(const CompactInlineVector& left, const Range& right) {
    return std::equal(left.begin(), left.end(), std::ranges::begin(right), std::ranges::end(right));
  }

 private:
  [[nodiscard]] bool on_heap() const noexcept { return (size_ & kHeapBit) != 0; }
  void set_size(size_type count) noexcept { size_ = static_cast<std::uint32_t>(count) | (size_ & kHeapBit); }

  [[nodiscard]] std::uint32_t* heap_block() const noexcept {
    std::uint32_t* block = nullptr;
    std::memcpy(&block, bytes_, sizeof(block));
    return block;
  }
  [[nodiscard]] T* heap_elements() const noexcept {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(heap_block()) + kOffset);
  }

  // Moves the elements to a heap block of `count` >= size() slots; throws before changing anything.
  void reallocate(size_type count) {
    if (count > max_size()) throw std::length_error("vorn CompactInlineVector: too many elements");
    auto* block = static_cast<std::uint32_t*>(::operator new(kOffset + count * sizeof(T)));
    *block = static_cast<std::uint32_t>(count);
    const size_type kept = size();
    std::memcpy(reinterpret_cast<unsigned char*>(block) + kOffset, data(), kept * sizeof(T));
    release();
    std::memcpy(bytes_, &block, sizeof(block));
    size_ = static_cast<std::uint32_t>(kept) | kHeapBit;
  }

  void copy_from(const T* items, size_type count) {
    if (count > capacity()) {
      // Allocated before anything changes; the old elements are not kept.
      const std::uint32_t was = size_;
      size_ &= kHeapBit;
      try {
        reallocate(count);
      } catch (...) {
        size_ = was;
        throw;
      }
    }
    if (count != 0) std::memmove(static_cast<void*>(data()), items, count * sizeof(T));
    set_size(count);
  }

  // Frees a heap block and leaves the list inline and empty.
  void release() noexcept {
    if (on_heap()) ::operator delete(heap_block());
    size_ = 0;
  }
  // Takes `other`'s elements (its block, or a copy of its inline ones) and leaves it empty.
  void take(CompactInlineVector& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    size_ = std::exchange(other.size_, 0);
  }

  std::uint32_t size_ = 0;  // top bit: the elements are on the heap
  alignas(T) unsigned char bytes_[std::max(N * sizeof(T), sizeof(void*))] = {};
};

}  // namespace vorn::support

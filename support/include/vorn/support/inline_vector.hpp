// InlineVector<T, N>: a list that holds up to N elements inside itself and moves to the heap
// beyond that. Records whose lists are nearly always short (an operation's one or two inputs and
// one result, a shape of rank 4 or less) then cost no allocation and no pointer chase.
//
// It spends no word on a capacity and aligns only as T does: a heap list keeps its capacity in
// front of its elements in the heap block, whether the list is on the heap is the size's top bit,
// and the heap pointer is held as bytes. Two 4-byte identifiers then take 12 bytes, not 16, and a
// shape of rank 4 or less 20, not 24; sizes stop at 2^31 - 1.
//
// Elements must be trivially copyable (identifiers, extents): copying is then a memcpy, nothing
// but allocation can throw, and every operation that allocates does so before it changes
// anything, so a throwing call leaves the list as it was. The API is the part of std::vector's
// that callers of short lists use; a list is a contiguous range, so it converts to
// std::span<const T> through span's own range constructor; it is built from and
// compares equal (==) with any contiguous range of T (a std::vector, an array, a span), and
// orders as std::vector does.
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
#include <memory>
#include <new>
#include <ranges>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn::support {

template <class T, std::size_t N>
class InlineVector {
  static_assert(N > 0, "an InlineVector holds at least one element inline");
  static_assert(std::is_trivially_copyable_v<T>, "InlineVector holds trivially copyable elements only");
  static_assert(N < (std::size_t{1} << 31));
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
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  InlineVector() noexcept = default;
  InlineVector(std::initializer_list<T> items) { copy_from(items.begin(), items.size()); }
  template <std::input_iterator Iterator, std::sentinel_for<Iterator> Sentinel>
  requires std::convertible_to<std::iter_reference_t<Iterator>, T> InlineVector(Iterator first, Sentinel last) {
    assign(first, last);
  }
  // From any range of T (a std::vector, a span, an array): implicit, so `list = std::vector{...}`
  // reads as it does for a std::vector field.
  template <std::ranges::input_range Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, InlineVector> &&
           std::convertible_to<std::ranges::range_reference_t<Range>, T>)
      InlineVector(Range&& range) {  // NOLINT: implicit by design
    assign(std::ranges::begin(range), std::ranges::end(range));
  }

  InlineVector(const InlineVector& other) {
    if (other.is_inline()) {
      // The usual case, copied whole: a fixed-size copy is a few moves, not a library call.
      std::memcpy(inline_, other.inline_, sizeof(inline_));
      size_ = other.size_;
    } else {
      copy_from(other.data(), other.size());
    }
  }
  InlineVector(InlineVector&& other) noexcept { take(other); }
  InlineVector& operator=(const InlineVector& other) {
    if (this == &other) return *this;
    if (is_inline() && other.is_inline()) {
      // As in the copy constructor: two inline lists, copied whole.
      std::memcpy(inline_, other.inline_, sizeof(inline_));
      size_ = other.size_;
    } else {
      copy_from(other.data(), other.size());
    }
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  InlineVector& operator=(std::initializer_list<T> items) {
    copy_from(items.begin(), items.size());
    return *this;
  }
  ~InlineVector() { release(); }

  [[nodiscard]] T* data() noexcept { return on_heap() ? heap_elements() : reinterpret_cast<T*>(inline_); }
  [[nodiscard]] const T* data() const noexcept {
    return on_heap() ? heap_elements() : reinterpret_cast<const T*>(inline_);
  }
  [[nodiscard]] iterator begin() noexcept { return data(); }
  [[nodiscard]] iterator end() noexcept { return data() + size(); }
  [[nodiscard]] const_iterator begin() const noexcept { return data(); }
  [[nodiscard]] const_iterator end() const noexcept { return data() + size(); }
  [[nodiscard]] const_iterator cbegin() const noexcept { return begin(); }
  [[nodiscard]] const_iterator cend() const noexcept { return end(); }

  [[nodiscard]] size_type size() const noexcept { return size_ & ~kHeapBit; }
  [[nodiscard]] size_type capacity() const noexcept { return on_heap() ? *heap_block() : N; }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  [[nodiscard]] static constexpr size_type max_size() noexcept { return kHeapBit - 1; }
  // True while the elements live inside the object (capacity N).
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
    if (size() == capacity()) {
      const T copy = item;  // `item` may be an element of this list
      reallocate(grown(size() + 1));
      std::construct_at(data() + size(), copy);
    } else {
      std::construct_at(data() + size(), item);
    }
    set_size(size() + 1);
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    push_back(T(std::forward<Args>(args)...));
    return back();
  }
  void pop_back() noexcept { set_size(size() - 1); }

  // Resizing up fills with T{} (or `item`).
  void resize(size_type count) requires std::default_initializable<T> { resize(count, T{}); }
  void resize(size_type count, const T& item) {
    if (count > capacity()) {
      const T copy = item;
      reallocate(std::max(count, grown(count)));
      // On the heap now: named so, the optimiser sees no fill of the inline bytes.
      std::uninitialized_fill(heap_elements() + size(), heap_elements() + count, copy);
    } else if (count > size()) {
      std::uninitialized_fill(data() + size(), data() + count, item);
    }
    set_size(count);
  }

  template <std::input_iterator Iterator, std::sentinel_for<Iterator> Sentinel>
  void assign(Iterator first, Sentinel last) {
    if constexpr (std::contiguous_iterator<Iterator> && std::sized_sentinel_for<Sentinel, Iterator> &&
                  std::same_as<std::iter_value_t<Iterator>, T>) {
      copy_from(std::to_address(first), static_cast<size_type>(last - first));
    } else if constexpr (std::forward_iterator<Iterator>) {
      const auto count = static_cast<size_type>(std::ranges::distance(first, last));
      InlineVector fresh;
      fresh.reserve(count);
      for (; first != last; ++first) fresh.push_back(static_cast<T>(*first));
      *this = std::move(fresh);
    } else {
      InlineVector fresh;
      for (; first != last; ++first) fresh.push_back(static_cast<T>(*first));
      *this = std::move(fresh);
    }
  }
  void assign(std::initializer_list<T> items) { copy_from(items.begin(), items.size()); }

  // Inserts [first, last) before `position`.
  template <std::forward_iterator Iterator>
  iterator insert(const_iterator position, Iterator first, Iterator last) {
    const auto offset = static_cast<size_type>(position - begin());
    const InlineVector added(first, last);  // the range may be part of this list
    reserve_for(size() + added.size());
    T* at = data() + offset;
    std::memmove(static_cast<void*>(at + added.size()), at, (size() - offset) * sizeof(T));
    std::memcpy(static_cast<void*>(at), added.data(), added.size() * sizeof(T));
    set_size(size() + added.size());
    return at;
  }
  iterator insert(const_iterator position, const T& item) {
    const T copy = item;
    return insert(position, &copy, &copy + 1);
  }

  friend bool operator==(const InlineVector& left, const InlineVector& right) {
    // Element by element: the lists are short, and std::equal would call memcmp for them.
    const size_type count = left.size();
    if (count != right.size()) return false;
    const T* a = left.data();
    const T* b = right.data();
    for (size_type i = 0; i < count; ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }
  // Against any other contiguous range of T: `op.inputs == std::vector<ValueId>{a, b}`.
  template <std::ranges::contiguous_range Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, InlineVector> &&
           std::same_as<std::ranges::range_value_t<Range>, T>) friend bool
  operator==(const InlineVector& left, const Range& right) {
    return std::equal(left.begin(), left.end(), std::ranges::begin(right), std::ranges::end(right));
  }
  friend auto operator<=>(const InlineVector& left, const InlineVector& right) requires std::three_way_comparable<T> {
    // Element by element, then the shorter first (libc++ 16 has no lexicographical_compare_three_way).
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (const auto order = left[i] <=> right[i]; order != 0) return order;
    }
    return static_cast<std::compare_three_way_result_t<T>>(left.size() <=> right.size());
  }

 private:
  [[nodiscard]] bool on_heap() const noexcept { return (size_ & kHeapBit) != 0; }
  void set_size(size_type count) noexcept { size_ = static_cast<std::uint32_t>(count) | (size_ & kHeapBit); }

  [[nodiscard]] std::uint32_t* heap_block() const noexcept {
    std::uint32_t* block = nullptr;
    std::memcpy(&block, inline_, sizeof(block));
    return block;
  }
  [[nodiscard]] T* heap_elements() const noexcept {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(heap_block()) + kOffset);
  }

  // The next capacity once `needed` elements no longer fit: doubling, within max_size().
  [[nodiscard]] size_type grown(size_type needed) const {
    if (needed > max_size()) throw std::length_error("vorn InlineVector: too many elements");
    return std::clamp<size_type>(capacity() * 2, needed, max_size());
  }
  void reserve_for(size_type count) {
    if (count > capacity()) reallocate(grown(count));
  }

  // Moves the elements to a heap block of `count` >= size() slots; throws before changing anything.
  void reallocate(size_type count) {
    if (count > max_size()) throw std::length_error("vorn InlineVector: too many elements");
    auto* block = static_cast<std::uint32_t*>(::operator new(kOffset + count * sizeof(T)));
    *block = static_cast<std::uint32_t>(count);
    const size_type kept = size();
    unsigned char* const to = reinterpret_cast<unsigned char*>(block) + kOffset;
    // Inline, at most N elements: the bound said outright, so that -O3 sees no read past them.
    if (on_heap()) {
      std::memcpy(to, heap_elements(), kept * sizeof(T));
    } else {
      std::memcpy(to, inline_, std::min(kept, N) * sizeof(T));
    }
    release();
    std::memcpy(inline_, &block, sizeof(block));
    size_ = static_cast<std::uint32_t>(kept) | kHeapBit;
  }

  void copy_from(const T* items, size_type count) {
    if (count > capacity()) {
      // A fresh block: the old elements are not kept, and nothing changes if allocating throws.
      const std::uint32_t was = size_;
      size_ &= kHeapBit;
      try {
        reallocate(count);
      } catch (...) {
        size_ = was;
        throw;
      }
    }
    T* to = data();
    if (count <= N) {
      // Short lists by a loop the compiler unrolls rather than a library call. `items` may lie in
      // this list, never before `to`: a forward copy is right for it.
      for (size_type i = 0; i < count; ++i) to[i] = items[i];
    } else {
      std::memmove(static_cast<void*>(to), items, count * sizeof(T));
    }
    set_size(count);
  }

  // Frees a heap block and leaves the list inline and empty.
  void release() noexcept {
    if (on_heap()) ::operator delete(heap_block());
    size_ = 0;
  }
  // Takes `other`'s elements (its block, or a copy of its inline ones) and leaves it empty.
  void take(InlineVector& other) noexcept {
    std::memcpy(inline_, other.inline_, sizeof(inline_));
    size_ = std::exchange(other.size_, 0);
  }

  std::uint32_t size_ = 0;  // top bit: the elements are on the heap
  // The elements while inline; the heap block's address (as bytes) once on the heap.
  alignas(T) unsigned char inline_[std::max(N * sizeof(T), sizeof(void*))] = {};
};

}  // namespace vorn::support

// StableVector<T>: a list in chunks that never move. Kept beside std::vector because a graph is
// written once into fresh memory: growth never copies the records before it, and a reference to an
// element stays valid while later ones are appended (the lowering reads operand records while it
// appends the results).
//
// Chunk k holds kFirst << k elements, so chunk and offset of an index are one bit_width away
// (constant time), the chunks of a list of n elements hold fewer than 2n + kFirst, and only the
// last chunk is partly unused. The chunk pointers sit in a std::vector beside the size.
//
// Value semantics as std::vector: copying copies the elements, == compares them (also with any
// other range of T). Iterators are random access; references stay valid until the element is
// erased or the list is destroyed, cleared or assigned. Appends are strong: an append that throws
// leaves the list as it was, and reserve(n) makes appends up to n elements allocation-free.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <ranges>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn::support {

template <class T>
class StableVector {
  static constexpr std::size_t kFirstShift = 2;
  static constexpr std::size_t kFirst = std::size_t{1} << kFirstShift;  // elements of chunk 0

  struct Place {
    std::size_t chunk;
    std::size_t offset;
  };
  // Chunks 0..k-1 hold kFirst * (2^k - 1) elements, so index i is in the chunk whose first
  // position, shifted by kFirst, is the highest power of two at most i + kFirst.
  static constexpr Place place(std::size_t index) noexcept {
    const std::size_t shifted = index + kFirst;
    const auto top = static_cast<std::size_t>(std::bit_width(shifted)) - 1;
    return {top - kFirstShift, shifted - (std::size_t{1} << top)};
  }
  static constexpr std::size_t chunk_size(std::size_t chunk) noexcept { return kFirst << chunk; }

  template <bool Const>
  class Iterator {
    using Owner = std::conditional_t<Const, const StableVector, StableVector>;

   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const T&, T&>;
    using pointer = std::conditional_t<Const, const T*, T*>;

    Iterator() noexcept = default;
    Iterator(Owner* owner, std::size_t index) noexcept : owner_(owner), index_(index) {}
    operator Iterator<true>() const noexcept  // NOLINT: implicit, as for std::vector's iterators
        requires(!Const) {
      return {owner_, index_};
    }

    reference operator*() const noexcept { return (*owner_)[index_]; }
    pointer operator->() const noexcept { return &(*owner_)[index_]; }
    reference operator[](difference_type n) const noexcept { return (*owner_)[index_ + static_cast<std::size_t>(n)]; }

    Iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    Iterator operator++(int) noexcept { return {owner_, index_++}; }
    Iterator& operator--() noexcept {
      --index_;
      return *this;
    }
    Iterator operator--(int) noexcept { return {owner_, index_--}; }
    Iterator& operator+=(difference_type n) noexcept {
      index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
      return *this;
    }
    Iterator& operator-=(difference_type n) noexcept { return *this += -n; }
    friend Iterator operator+(Iterator it, difference_type n) noexcept { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) noexcept { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) noexcept { return it -= n; }
    friend difference_type operator-(const Iterator& left, const Iterator& right) noexcept {
      return static_cast<difference_type>(left.index_) - static_cast<difference_type>(right.index_);
    }
    friend bool operator==(const Iterator& left, const Iterator& right) noexcept { return left.index_ == right.index_; }
    friend auto operator<=>(const Iterator& left, const Iterator& right) noexcept {
      return left.index_ <=> right.index_;
    }

    [[nodiscard]] std::size_t index() const noexcept { return index_; }

   private:
    Owner* owner_ = nullptr;
    std::size_t index_ = 0;
  };

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  StableVector() noexcept = default;
  StableVector(std::initializer_list<T> items) { append_all(items.begin(), items.end()); }
  template <std::input_iterator First, std::sentinel_for<First> Last>
  StableVector(First first, Last last) {
    append_all(first, last);
  }
  // From a std::vector (or any range of T), so that `list = std::vector<T>{...}` works as for a
  // std::vector field.
  template <std::ranges::input_range Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, StableVector> &&
           std::convertible_to<std::ranges::range_reference_t<Range>, T>) StableVector(Range&& range) {  // NOLINT
    append_all(std::ranges::begin(range), std::ranges::end(range));
  }
  // Chunk by chunk: the copy has the same chunks as `other`, so each is one run of copies.
  StableVector(const StableVector& other) {
    reserve(other.size_);
    try {
      for (size_type chunk = 0; size_ < other.size_; ++chunk) {
        const size_type count = std::min(chunk_size(chunk), other.size_ - size_);
        std::uninitialized_copy_n(other.chunks_[chunk], count, chunks_[chunk]);
        size_ += count;
      }
    } catch (...) {
      release();
      throw;
    }
  }
  StableVector(StableVector&& other) noexcept
      : chunks_(std::exchange(other.chunks_, {})), size_(std::exchange(other.size_, 0)) {}
  StableVector& operator=(const StableVector& other) {
    if (this != &other) StableVector(other).swap(*this);
    return *this;
  }
  StableVector& operator=(StableVector&& other) noexcept {
    if (this != &other) StableVector(std::move(other)).swap(*this);
    return *this;
  }
  ~StableVector() { release(); }

  void swap(StableVector& other) noexcept {
    chunks_.swap(other.chunks_);
    std::swap(size_, other.size_);
  }

  [[nodiscard]] size_type size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] size_type capacity() const noexcept { return kFirst * ((size_type{1} << chunks_.size()) - 1); }

  [[nodiscard]] T& operator[](size_type index) noexcept { return *slot(index); }
  [[nodiscard]] const T& operator[](size_type index) const noexcept { return *slot(index); }
  // Bounds-checked: throws std::out_of_range past the end.
  [[nodiscard]] const T& at(size_type index) const {
    if (index >= size_) throw std::out_of_range("vorn StableVector: index out of range");
    return (*this)[index];
  }
  [[nodiscard]] T& front() noexcept { return *chunks_.front(); }
  [[nodiscard]] const T& front() const noexcept { return *chunks_.front(); }
  [[nodiscard]] T& back() noexcept { return (*this)[size_ - 1]; }
  [[nodiscard]] const T& back() const noexcept { return (*this)[size_ - 1]; }

  [[nodiscard]] iterator begin() noexcept { return {this, 0}; }
  [[nodiscard]] iterator end() noexcept { return {this, size_}; }
  [[nodiscard]] const_iterator begin() const noexcept { return {this, 0}; }
  [[nodiscard]] const_iterator end() const noexcept { return {this, size_}; }
  [[nodiscard]] const_iterator cbegin() const noexcept { return begin(); }
  [[nodiscard]] const_iterator cend() const noexcept { return end(); }

  // Room for `count` elements in all / for `count` more: the appends up to it allocate nothing.
  void reserve(size_type count) {
    while (capacity() < count) add_chunk();
  }
  void reserve_more(size_type count) { reserve(size_ + count); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity()) add_chunk();
    T* item = std::construct_at(slot(size_), std::forward<Args>(args)...);
    ++size_;
    return *item;
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  void pop_back() noexcept {
    --size_;
    std::destroy_at(slot(size_));
  }

  // Inserts before `position` by appending and rotating: the elements behind it move, so this is
  // for the rare insertion out of order, not for building.
  iterator insert(const_iterator position, T item) {
    const size_type index = position.index();
    emplace_back(std::move(item));
    std::rotate(begin() + static_cast<difference_type>(index), end() - 1, end());
    return begin() + static_cast<difference_type>(index);
  }

  // Destroys the elements, last to first (the blocks they own go back to the allocator in the
  // reverse of the order it gave them out); the chunks are kept for reuse.
  void clear() noexcept {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (size_type chunk = chunks_.size(); chunk-- != 0;) {
        const size_type first = capacity_before(chunk);
        if (first >= size_) continue;
        const size_type count = std::min(chunk_size(chunk), size_ - first);
        T* const items = chunks_[chunk];
        for (T* item = items + count; item != items;) std::destroy_at(--item);
      }
    }
    size_ = 0;
  }

  // Calls `f(first, last)` on the elements of each chunk in turn, in order: a walk by pointer
  // rather than one index computation per element.
  template <class F>
  void for_each_chunk(F f) const {
    size_type left = size_;
    for (size_type chunk = 0; left != 0; ++chunk) {
      const size_type count = std::min(left, chunk_size(chunk));
      f(static_cast<const T*>(chunks_[chunk]), static_cast<const T*>(chunks_[chunk] + count));
      left -= count;
    }
  }

  template <std::input_iterator First, std::sentinel_for<First> Last>
  void assign(First first, Last last) {
    StableVector(first, last).swap(*this);
  }

  friend bool operator==(const StableVector& left, const StableVector& right) {
    return left.size_ == right.size_ && std::equal(left.begin(), left.end(), right.begin());
  }
  // Against any other range of T: `list == std::vector<T>{...}`.
  template <std::ranges::forward_range Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, StableVector> &&
           std::same_as<std::ranges::range_value_t<Range>, T>) friend bool
  operator==(const StableVector& left, const Range& right) {
    return std::equal(left.begin(), left.end(), std::ranges::begin(right), std::ranges::end(right));
  }

 private:
  static constexpr size_type capacity_before(size_type chunk) noexcept {
    return kFirst * ((size_type{1} << chunk) - 1);
  }

  [[nodiscard]] T* slot(size_type index) const noexcept {
    const Place at = place(index);
    return chunks_[at.chunk] + at.offset;
  }

  // The table grows first, so a failed chunk allocation changes nothing.
  void add_chunk() {
    const size_type chunk = chunks_.size();
    if (chunk >= std::numeric_limits<size_type>::digits - kFirstShift - 1) throw std::length_error("vorn StableVector");
    chunks_.reserve(chunk + 1);
    chunks_.push_back(std::allocator<T>().allocate(chunk_size(chunk)));
  }

  template <class First, class Last>
  void append_all(First first, Last last) {
    if constexpr (std::forward_iterator<First>) reserve(static_cast<size_type>(std::ranges::distance(first, last)));
    try {
      for (; first != last; ++first) emplace_back(*first);
    } catch (...) {
      release();
      throw;
    }
  }

  void release() noexcept {
    clear();
    for (size_type chunk = 0; chunk < chunks_.size(); ++chunk) {
      std::allocator<T>().deallocate(chunks_[chunk], chunk_size(chunk));
    }
    chunks_.clear();
  }

  std::vector<T*> chunks_;  // chunk k holds chunk_size(k) slots
  size_type size_ = 0;
};

}  // namespace vorn::support

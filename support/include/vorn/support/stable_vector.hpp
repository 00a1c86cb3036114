// StableVector<T>: a list stored in chunks that are never reallocated, so an appended element is
// written once, stays where it was written, and growth never copies the elements before it.
//
// A large graph is built once per process: with a std::vector every growth writes each record
// again into fresh memory, and fresh pages are what a cold build pays for most. Here the first
// chunk holds a few elements (a repeat body's lists stay small), chunks double up to about 64 KiB
// and stay at that size from then on, so at most one chunk of a long list is partly unused.
//
// A very long list (past 16 MiB of elements: a graph of a few hundred thousand operations) takes
// its further chunks a slab at a time: one block of about 2 MiB, aligned to a huge page and
// advised onto huge pages (see huge_pages.hpp), so that filling it costs one page fault instead
// of five hundred. At most one slab is partly unused, which past 16 MiB is at most an eighth more.
//
// Access by index is constant time (a shift or two to find the chunk), iterators are random
// access, and references stay valid until the element is erased or the list is destroyed, cleared
// or assigned. Value semantics as std::vector: copying copies the elements, == compares them.
// Appends are strong: an append that throws leaves the list as it was, and reserve_more(n) makes
// the next n appends allocation-free (they then throw only if constructing T throws).
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <ranges>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorn/support/huge_pages.hpp"

namespace vorn::support {

template <class T>
class StableVector {
  // Chunk k < kRamp holds kFirst << k elements; every later chunk holds kLargest.
  static constexpr std::size_t kFirst = 4;
  static constexpr std::size_t kLargest =
      std::max(kFirst, std::bit_floor(std::max<std::size_t>(std::size_t{65536} / sizeof(T), 1)));
  static constexpr std::size_t kRamp = static_cast<std::size_t>(std::countr_zero(kLargest / kFirst));
  static constexpr std::size_t kRampElements = kLargest - kFirst;  // held by the ramp chunks together
  // From chunk kSlabFrom on, chunks come kSlabChunks at a time in one slab (see above).
  static constexpr std::size_t kChunkBytes = kLargest * sizeof(T);
  static constexpr std::size_t kSlabChunks = (kHugePageBytes + kChunkBytes - 1) / kChunkBytes;
  static constexpr std::size_t kSlabBytes = kSlabChunks * kChunkBytes;
  static constexpr std::size_t kSlabFrom = kRamp + (std::size_t{16} << 20) / kChunkBytes;

  struct Place {
    std::size_t chunk;
    std::size_t offset;
  };
  static constexpr Place place(std::size_t index) noexcept {
    if (index < kRampElements) {
      const std::size_t chunk = static_cast<std::size_t>(std::bit_width(index / kFirst + 1)) - 1;
      return {chunk, index + kFirst - (kFirst << chunk)};
    }
    const std::size_t past = index - kRampElements;
    return {kRamp + past / kLargest, past % kLargest};
  }
  static constexpr std::size_t chunk_size(std::size_t chunk) noexcept {
    return chunk < kRamp ? kFirst << chunk : kLargest;
  }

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
  StableVector(std::initializer_list<T> items) : StableVector() { append_all(items.begin(), items.end()); }
  template <std::input_iterator First, std::sentinel_for<First> Last>
  StableVector(First first, Last last) : StableVector() {
    append_all(first, last);
  }
  // From a std::vector (or any range of T), so that `list = std::vector<T>{...}` works as for a
  // std::vector field.
  template <std::ranges::input_range Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, StableVector> &&
           std::convertible_to<std::ranges::range_reference_t<Range>, T>) StableVector(Range&& range)
      : StableVector() {  // NOLINT: implicit by design
    append_all(std::ranges::begin(range), std::ranges::end(range));
  }
  StableVector(const StableVector& other) : StableVector() { append_all(other.begin(), other.end()); }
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
  [[nodiscard]] size_type capacity() const noexcept { return capacity_of(chunks_.size()); }

  [[nodiscard]] T& operator[](size_type index) noexcept {
    const Place at = place(index);
    return chunks_[at.chunk][at.offset];
  }
  [[nodiscard]] const T& operator[](size_type index) const noexcept {
    const Place at = place(index);
    return chunks_[at.chunk][at.offset];
  }
  // Bounds-checked: throws std::out_of_range past the end.
  [[nodiscard]] const T& at(size_type index) const {
    if (index >= size_) throw std::out_of_range("vorn StableVector: index out of range");
    return (*this)[index];
  }
  [[nodiscard]] T& front() noexcept { return chunks_[0][0]; }
  [[nodiscard]] const T& front() const noexcept { return chunks_[0][0]; }
  [[nodiscard]] T& back() noexcept { return (*this)[size_ - 1]; }
  [[nodiscard]] const T& back() const noexcept { return (*this)[size_ - 1]; }

  [[nodiscard]] iterator begin() noexcept { return {this, 0}; }
  [[nodiscard]] iterator end() noexcept { return {this, size_}; }
  [[nodiscard]] const_iterator begin() const noexcept { return {this, 0}; }
  [[nodiscard]] const_iterator end() const noexcept { return {this, size_}; }
  [[nodiscard]] const_iterator cbegin() const noexcept { return begin(); }
  [[nodiscard]] const_iterator cend() const noexcept { return end(); }

  // Makes room for `count` more elements, so that the next `count` appends allocate nothing.
  void reserve_more(size_type count) {
    const size_type needed = size_ + count;
    if (needed <= capacity()) return;
    size_type chunks = place(needed - 1).chunk + 1;
    if (chunks > kSlabFrom) chunks = kSlabFrom + (chunks - kSlabFrom + kSlabChunks - 1) / kSlabChunks * kSlabChunks;
    chunks_.reserve(chunks);  // so that no push_back below throws and loses a block
    while (chunks_.size() < chunks) {
      if (chunks_.size() < kSlabFrom) {
        chunks_.push_back(std::allocator<T>().allocate(chunk_size(chunks_.size())));
        continue;
      }
      T* slab = static_cast<T*>(::operator new (kSlabBytes, std::align_val_t{kHugePageBytes}));
      advise_huge_pages(slab, kSlabBytes);
      for (size_type i = 0; i < kSlabChunks; ++i) chunks_.push_back(slab + i * kLargest);
    }
  }
  void reserve(size_type count) {
    if (count > size_) reserve_more(count - size_);
  }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    const Place at = place(size_);
    if (at.chunk == chunks_.size()) reserve_more(1);
    T* slot = std::construct_at(chunks_[at.chunk] + at.offset, std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  void pop_back() noexcept {
    --size_;
    std::destroy_at(&(*this)[size_]);
  }

  // Inserts before `position` by appending and rotating: the elements behind it move, so this is
  // for the rare insertion out of order, not for building.
  iterator insert(const_iterator position, T item) {
    const size_type index = position.index();
    emplace_back(std::move(item));
    std::rotate(begin() + static_cast<difference_type>(index), end() - 1, end());
    return begin() + static_cast<difference_type>(index);
  }

  // Destroys the elements; the chunks are kept for reuse.
  void clear() noexcept {
    for (size_type i = size_; i > 0; --i) std::destroy_at(&(*this)[i - 1]);
    size_ = 0;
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
  static constexpr size_type capacity_of(size_type chunks) noexcept {
    return chunks <= kRamp ? kFirst * ((size_type{1} << chunks) - 1) : kRampElements + (chunks - kRamp) * kLargest;
  }

  template <class First, class Last>
  void append_all(First first, Last last) {
    if constexpr (std::forward_iterator<First>)
      reserve_more(static_cast<size_type>(std::ranges::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }

  void release() noexcept {
    clear();
    for (size_type chunk = 0; chunk < chunks_.size(); ++chunk) {
      if (chunk < kSlabFrom) {
        std::allocator<T>().deallocate(chunks_[chunk], chunk_size(chunk));
      } else if ((chunk - kSlabFrom) % kSlabChunks == 0) {
        ::operator delete (chunks_[chunk], kSlabBytes, std::align_val_t{kHugePageBytes});
      }
    }
    chunks_.clear();
  }

  std::vector<T*> chunks_;
  size_type size_ = 0;
};

}  // namespace vorn::support

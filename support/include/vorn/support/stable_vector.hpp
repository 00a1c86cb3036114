// StableVector<T>: a list stored in chunks that are never reallocated, so an appended element is
// written once, stays where it was written, and growth never copies the elements before it.
//
// A large graph is built once per process: with a std::vector every growth writes each record
// again into fresh memory, and fresh pages are what a cold build pays for most. A list grown by
// appends starts with a chunk of a few elements, chunks double up to about 64 KiB and stay at that
// size until the list holds about 2 MiB; from then on each chunk is 2 MiB, aligned to and advised
// as a huge page (huge_pages.hpp), so a long list's first touch of fresh memory costs one page
// fault per 2 MiB. At most one chunk of a list is partly unused. A list whose size is
// known when it is built (from an initializer list, a sized range or a copy, or given a size with
// reserve while empty) gets a first chunk of exactly that size, up to 4 MiB: a loop body's lists
// hold no unused slot, and an element of the first chunk is found with one comparison. A longer
// list, and appends past the first chunk, take chunks as above.
//
// Chunks of 32 KiB to 4 MiB (the largest ramp chunks and the 2 MiB ones among them) come from and
// go back to a per-thread cache (chunk_cache.hpp), so that a list built after a long one was
// destroyed writes into memory the process already has rather than into pages the allocator gave
// back to the kernel.
//
// The first chunk's pointer is held in the list itself; the pointers to further chunks go to a
// separate table only once there is a second chunk, so a list of one chunk is one heap block.
// The table also holds the number of chunks (a list without one has none or one: it has a first
// chunk or not). The list is 28 bytes at 4-byte alignment (pointers and size held as in
// packed.hpp), so a record holding it with 4-byte fields around it is not padded for it: a
// lowered loop body (MidRegion) is 64 bytes, not 72.
//
// Access by index is constant time (a compare, and past the first chunk a compare or two and a
// shift or a division by a constant to find the chunk); a walk that needs no index takes the
// chunks in turn with for_each_chunk, without that arithmetic per element. Iterators are random
// access, and references stay valid until the element is erased or the list is destroyed, cleared
// or assigned.
// Value semantics as std::vector: copying copies the elements, == compares them. Appends are
// strong: an append that throws leaves the list as it was, and reserve_more(n) makes the next n
// appends allocation-free (they then throw only if constructing T throws).
#pragma once

#include <algorithm>
#include <bit>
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
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorn/support/chunk_cache.hpp"
#include "vorn/support/huge_pages.hpp"
#include "vorn/support/packed.hpp"

namespace vorn::support {

template <class T>
class StableVector {
  // Chunks of the ramp: chunk k < kRamp holds kFirst << k elements; the next kMiddle hold kLargest
  // each (together with the ramp about 2 MiB), and every later one kHuge, a huge page's worth.
  // A first chunk of another size stands in for ramp chunk 0, and the ramp goes on after it.
  static constexpr std::size_t kFirst = 4;
  static constexpr std::size_t kLargest =
      std::max(kFirst, std::bit_floor(std::max<std::size_t>(std::size_t{65536} / sizeof(T), 1)));
  static constexpr std::size_t kRamp = static_cast<std::size_t>(std::countr_zero(kLargest / kFirst));
  static constexpr std::size_t kRampElements = kLargest - kFirst;  // held by the ramp chunks together
  static constexpr std::size_t kMiddle = std::max<std::size_t>(kHugePageBytes / (kLargest * sizeof(T)), 1) - 1;
  static constexpr std::size_t kMiddleElements = kMiddle * kLargest;
  static constexpr std::size_t kHuge = std::max(kLargest, kHugePageBytes / sizeof(T));
  // The largest first chunk a reserve gives, 4 MiB; a longer list gets the ramp. glibc maps a
  // block of 32 MiB or more fresh from the kernel on every allocation and unmaps it when it is
  // freed, so a list built again and again in one process would fault in every page of a first
  // chunk that large each time (the moving optimize of 1,000,000 operations took four times as
  // long with its renumbered value table in one block), where chunks come back from the heap
  // already faulted in.
  static constexpr std::size_t kLargestFirst = std::max(kLargest, (std::size_t{4} << 20) / sizeof(T));

  struct Place {
    std::size_t chunk;
    std::size_t offset;
  };
  // Where position `index` of the ramp is.
  // The huge chunks first: nearly every element of a long list is in one.
  static constexpr Place place(std::size_t index) noexcept {
    if (index >= kRampElements + kMiddleElements) {
      const std::size_t past = index - kRampElements - kMiddleElements;
      return {kRamp + kMiddle + past / kHuge, past % kHuge};
    }
    if (index < kRampElements) {
      const std::size_t chunk = static_cast<std::size_t>(std::bit_width(index / kFirst + 1)) - 1;
      return {chunk, index + kFirst - (kFirst << chunk)};
    }
    const std::size_t past = index - kRampElements;
    return {kRamp + past / kLargest, past % kLargest};
  }
  static constexpr std::size_t chunk_size(std::size_t chunk) noexcept {
    if (chunk < kRamp) return kFirst << chunk;
    return chunk < kRamp + kMiddle ? kLargest : kHuge;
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
  StableVector(const StableVector& other) : StableVector() {
    reserve(other.size_);
    other.for_each_chunk([this](const T* first, const T* last) {
      for (; first != last; ++first) emplace_back(*first);
    });
  }
  StableVector(StableVector&& other) noexcept
      : first_(other.first_.exchange(nullptr)),
        more_(other.more_.exchange(nullptr)),
        size_(std::exchange(other.size_, 0)),
        first_size_(std::exchange(other.first_size_, 0)) {}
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
    first_.set(other.first_.exchange(first_.get()));
    more_.set(other.more_.exchange(more_.get()));
    std::swap(size_, other.size_);
    std::swap(first_size_, other.first_size_);
  }

  [[nodiscard]] size_type size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] size_type capacity() const noexcept {
    const size_type chunks = chunk_count();
    return chunks == 0 ? 0 : first_size_ + capacity_of(chunks) - kFirst;
  }

  [[nodiscard]] T& operator[](size_type index) noexcept { return *slot(index); }
  [[nodiscard]] const T& operator[](size_type index) const noexcept { return *slot(index); }
  // Bounds-checked: throws std::out_of_range past the end.
  [[nodiscard]] const T& at(size_type index) const {
    if (index >= size_) throw std::out_of_range("vorn StableVector: index out of range");
    return (*this)[index];
  }
  [[nodiscard]] T& front() noexcept { return *first_.get(); }
  [[nodiscard]] const T& front() const noexcept { return *first_.get(); }
  [[nodiscard]] T& back() noexcept { return (*this)[size_ - 1]; }
  [[nodiscard]] const T& back() const noexcept { return (*this)[size_ - 1]; }

  [[nodiscard]] iterator begin() noexcept { return {this, 0}; }
  [[nodiscard]] iterator end() noexcept { return {this, size_}; }
  [[nodiscard]] const_iterator begin() const noexcept { return {this, 0}; }
  [[nodiscard]] const_iterator end() const noexcept { return {this, size_}; }
  [[nodiscard]] const_iterator cbegin() const noexcept { return begin(); }
  [[nodiscard]] const_iterator cend() const noexcept { return end(); }

  // Makes room for `count` more elements, so that the next `count` appends allocate nothing. Room
  // for appends: an empty list gets a first chunk of at least the usual few elements, so that a
  // list reserved one element at a time grows as one that is only appended to.
  void reserve_more(size_type count) { make_room(size_ + count, kFirst); }
  // Makes room for `count` elements in all. Reserved while empty, the first chunk holds exactly
  // `count` (up to 4 MiB), the chunks a clear() kept replaced if they are too small.
  void reserve(size_type count) { make_room(count, 1); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    T* item = std::construct_at(append_slot(), std::forward<Args>(args)...);
    ++size_;
    return *item;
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
    // Last to first: the blocks the elements own go back to the allocator in the reverse of the
    // order it gave them out. Destroyed first to last, glibc handed a lowering's memory back to
    // the kernel after each warm lowering of 10,000 operations and faulted it in again in the next
    // (LowerWorkloadGraph/10000 at 500 to 700 ns per operation instead of about 140).
    // Chunk by chunk, by pointer: finding each element by its index cost as much as destroying it.
    if constexpr (!std::is_trivially_destructible_v<T>) {
      if (size_ != 0) {
        size_type chunk = 0;
        size_type count = size_;  // elements to destroy in `chunk`
        if (count > first_size_) {
          const Place last = place(size_ - 1 - first_size_ + kFirst);
          chunk = last.chunk;
          count = last.offset + 1;
        }
        for (;;) {
          T* const first = chunk == 0 ? first_.get() : more_.get()[chunk - 1];
          for (T* item = first + count; item != first;) std::destroy_at(--item);
          if (chunk == 0) break;
          --chunk;
          count = chunk == 0 ? first_size_ : chunk_size(chunk);
        }
      }
    }
    size_ = 0;
  }

  // Calls `f(element)` on each element in order, giving up each chunk (its elements destroyed, the
  // chunk freed) as soon as f has seen the whole of it; the list is then empty and holds no
  // memory, also when f throws. For a walk that moves every element elsewhere: the chunks it frees
  // are the ones the next lists to grow take from the chunk cache, memory already faulted in and
  // lately read, rather than fresh pages. f must not use the list.
  template <class F>
  void consume(F f) {
    const size_type chunks = chunk_count();
    T** const table = more_.get();
    size_type left = size_;
    size_type chunk = 0;
    // Destroys the first `count` elements of `chunk` (those it holds) and frees it.
    const auto give_up = [&](size_type count) noexcept {
      T* const first = chunk == 0 ? first_.get() : table[chunk - 1];
      std::destroy(first, first + count);
      free_chunk(first, chunk == 0 ? first_size_ : chunk_size(chunk));
      left -= count;
    };
    const auto held = [&] { return std::min<size_type>(left, chunk == 0 ? first_size_ : chunk_size(chunk)); };
    try {
      for (; chunk < chunks; ++chunk) {
        const size_type count = held();
        T* const first = chunk == 0 ? first_.get() : table[chunk - 1];
        for (size_type i = 0; i < count; ++i) f(first[i]);
        give_up(count);
      }
    } catch (...) {
      for (; chunk < chunks; ++chunk) give_up(held());
      forget_chunks();
      throw;
    }
    forget_chunks();
  }

  // Calls `f(first, last)` on the elements of each chunk in turn, in order: a walk by pointer
  // rather than one place() per element.
  template <class F>
  void for_each_chunk(F f) const {
    size_type left = size_;
    for (size_type chunk = 0; left != 0; ++chunk) {
      const T* first = chunk == 0 ? first_.get() : more_.get()[chunk - 1];
      const size_type count = std::min<size_type>(left, chunk == 0 ? first_size_ : chunk_size(chunk));
      f(first, first + count);
      left -= count;
    }
  }

  // The longest list a reserve while empty gives a single first chunk to.
  static constexpr size_type largest_first_chunk() noexcept { return kLargestFirst; }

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
  // Elements held by the first `chunks` chunks of the ramp.
  static constexpr size_type capacity_of(size_type chunks) noexcept {
    if (chunks <= kRamp) return kFirst * ((size_type{1} << chunks) - 1);
    if (chunks <= kRamp + kMiddle) return kRampElements + (chunks - kRamp) * kLargest;
    return kRampElements + kMiddleElements + (chunks - kRamp - kMiddle) * kHuge;
  }
  // Slots of the table of further chunks when it holds `chunks` pointers: doubled as it fills.
  static constexpr size_type table_size(size_type chunks) noexcept { return chunks == 0 ? 0 : std::bit_ceil(chunks); }

  [[nodiscard]] T* slot(size_type index) const noexcept {
    if (index < first_size_) return first_.get() + index;
    const Place at = place(index - first_size_ + kFirst);  // past the first chunk, on the ramp
    return more_.get()[at.chunk - 1] + at.offset;
  }

  // The table of further chunks: the number of chunks in all, then one pointer per further chunk.
  // more_ points at the pointers; the count sits just before them.
  static constexpr size_type kTableHeader = sizeof(size_type);
  static_assert(kTableHeader % alignof(T*) == 0);
  static T** allocate_table(size_type slots) {
    auto* raw = static_cast<std::byte*>(::operator new(kTableHeader + slots * sizeof(T*)));
    return reinterpret_cast<T**>(raw + kTableHeader);
  }
  static void free_table(T** table) noexcept {
    if (table != nullptr) ::operator delete(reinterpret_cast<std::byte*>(table) - kTableHeader);
  }
  static size_type table_chunks(T** table) noexcept {
    size_type chunks;
    std::memcpy(&chunks, reinterpret_cast<const std::byte*>(table) - kTableHeader, sizeof chunks);
    return chunks;
  }
  static void set_table_chunks(T** table, size_type chunks) noexcept {
    std::memcpy(reinterpret_cast<std::byte*>(table) - kTableHeader, &chunks, sizeof chunks);
  }
  // Chunks allocated, the first included.
  [[nodiscard]] size_type chunk_count() const noexcept {
    T** const table = more_.get();
    if (table == nullptr) return first_.get() == nullptr ? 0 : 1;
    return table_chunks(table);
  }

  // The slot of the next append, with a chunk added for it where needed. The growth is a call
  // of its own, so that the common append stays a few instructions without a stack frame.
  T* append_slot() {
    const size_type size = size_;
    if (size < first_size_) return first_.get() + size;
    if (first_.get() != nullptr) [[likely]] {
      const Place at = place(size - first_size_ + kFirst);
      if (at.chunk < chunk_count()) [[likely]]
        return more_.get()[at.chunk - 1] + at.offset;
    }
    return grow_for_append();
  }
  [[gnu::cold, gnu::noinline]] T* grow_for_append() {
    if (first_.get() == nullptr) {
      add_first_chunk(kFirst);
      return first_.get();
    }
    add_chunk();
    const Place at = place(size_ - first_size_ + kFirst);
    return more_.get()[at.chunk - 1] + at.offset;
  }

  // Chunks of the sizes the per-thread cache keeps (chunk_cache.hpp) come from it and go back to
  // it, so that a graph built after another one was destroyed reuses memory already faulted in.
  static constexpr bool kCacheable = alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  // The bytes of a chunk of `elements`: a huge page for a chunk of kHuge (its last few bytes
  // unused), so that it is taken aligned to one (huge_pages.hpp).
  static constexpr size_type chunk_bytes(size_type elements) noexcept {
    return elements == kHuge && kHuge * sizeof(T) <= kHugePageBytes ? kHugePageBytes : elements * sizeof(T);
  }
  static T* allocate_chunk(size_type elements) {
    if constexpr (kCacheable) {
      if (elements > std::numeric_limits<size_type>::max() / sizeof(T)) throw std::bad_array_new_length();
      return static_cast<T*>(take_chunk(chunk_bytes(elements)));
    } else {
      return std::allocator<T>().allocate(elements);
    }
  }
  static void free_chunk(T* chunk, size_type elements) noexcept {
    if constexpr (kCacheable) {
      give_chunk(chunk, chunk_bytes(elements));
    } else {
      std::allocator<T>().deallocate(chunk, elements);
    }
  }

  void add_first_chunk(size_type elements) {
    first_.set(allocate_chunk(elements));
    first_size_ = static_cast<std::uint32_t>(elements);
  }

  // Appends the next ramp chunk; the table, if it must grow, is replaced only once both blocks
  // are allocated, so a failed allocation changes nothing.
  void add_chunk() {
    const size_type chunks = chunk_count();
    const size_type more = chunks - 1;
    T** const old = more_.get();
    T** table = old;
    if (more == table_size(more)) table = allocate_table(std::max<size_type>(2 * more, 1));
    T* chunk = nullptr;
    try {
      chunk = allocate_chunk(chunk_size(chunks));
    } catch (...) {
      if (table != old) free_table(table);
      throw;
    }
    if (table != old) {
      if (old != nullptr) std::copy(old, old + more, table);
      free_table(old);
      more_.set(table);
    }
    table[more] = chunk;
    set_table_chunks(table, chunks + 1);
  }

  // Room for `needed` elements in all; a first chunk is given at least `least` of them. The growth
  // is a call of its own, as for appends: reserve_more(1) runs before nearly every append.
  void make_room(size_type needed, size_type least) {
    if (needed > capacity()) [[unlikely]]
      grow_to(needed, least);
  }
  [[gnu::cold, gnu::noinline]] void grow_to(size_type needed, size_type least) {
    if (size_ == 0) release();
    if (first_.get() == nullptr) add_first_chunk(needed <= kLargestFirst ? std::max(needed, least) : kFirst);
    while (capacity() < needed) add_chunk();
  }

  template <class First, class Last>
  void append_all(First first, Last last) {
    if constexpr (std::forward_iterator<First>) reserve(static_cast<size_type>(std::ranges::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }

  // After its chunks were freed elsewhere: frees the table and leaves the list empty.
  void forget_chunks() noexcept {
    free_table(more_.get());
    first_.set(nullptr);
    more_.set(nullptr);
    first_size_ = 0;
    size_ = 0;
  }

  void release() noexcept {
    clear();
    const size_type chunks = chunk_count();
    if (chunks == 0) return;
    free_chunk(first_.get(), first_size_);
    T** const table = more_.get();
    for (size_type chunk = 1; chunk < chunks; ++chunk) {
      free_chunk(table[chunk - 1], chunk_size(chunk));
    }
    free_table(table);
    first_.set(nullptr);
    more_.set(nullptr);
    first_size_ = 0;
  }

  PackedPointer<T> first_;  // chunk 0, of first_size_ elements
  PackedPointer<T*> more_;  // chunks 1 and on, once there are any (see allocate_table)
  PackedSize size_ = 0;
  std::uint32_t first_size_ = 0;  // 0 while there is no chunk
};

}  // namespace vorn::support

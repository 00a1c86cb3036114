// Eight-byte values held at 4-byte alignment, for records whose widest members would otherwise
// make the whole record 8-aligned and so pad it (a lowered loop, and through it every lowered
// operation; see MidRepeat).
//
// PackedSize is a std::size_t count in all but alignment: it converts implicitly to and from
// std::size_t, so a caller reads, compares, indexes and assigns it as it would the plain count, and
// it has the compound assignments counts get (+=, -=, ++, --) and printing. Its range is the
// full 64 bits; arithmetic wraps exactly as std::size_t's does.
//
// PackedPointer<T> is an owning class's raw pointer member held the same way (Box, HeapVector).
// It is read and written with memcpy, which compilers turn into one plain load or store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace vorn::support {

class PackedSize {
 public:
  constexpr PackedSize() noexcept = default;
  constexpr PackedSize(std::size_t value) noexcept  // NOLINT: implicit by design, a count
      : low_(static_cast<std::uint32_t>(value)), high_(static_cast<std::uint32_t>(std::uint64_t{value} >> 32)) {}

  constexpr operator std::size_t() const noexcept {  // NOLINT: implicit by design, a count
    return static_cast<std::size_t>(std::uint64_t{high_} << 32 | low_);
  }

  constexpr PackedSize& operator+=(std::size_t amount) noexcept { return *this = std::size_t{*this} + amount; }
  constexpr PackedSize& operator-=(std::size_t amount) noexcept { return *this = std::size_t{*this} - amount; }
  constexpr PackedSize& operator++() noexcept { return *this += 1; }
  constexpr PackedSize& operator--() noexcept { return *this -= 1; }
  constexpr PackedSize operator++(int) noexcept {
    const PackedSize before = *this;
    ++*this;
    return before;
  }
  constexpr PackedSize operator--(int) noexcept {
    const PackedSize before = *this;
    --*this;
    return before;
  }

  // Compared (==, <, ... with another PackedSize or a plain number) through the conversion above:
  // an operator== of its own would be ambiguous against the built-in one for `count == n`.
  friend std::ostream& operator<<(std::ostream& out, PackedSize value) { return out << std::size_t{value}; }

 private:
  // Low half first, so that on a little-endian machine the bytes are those of the std::size_t.
  std::uint32_t low_ = 0;
  std::uint32_t high_ = 0;
};

static_assert(sizeof(PackedSize) == 8 && alignof(PackedSize) == 4);

template <class T>
class PackedPointer {
 public:
  PackedPointer() noexcept { set(nullptr); }
  explicit PackedPointer(T* pointer) noexcept { set(pointer); }

  [[nodiscard]] T* get() const noexcept {
    T* pointer;
    std::memcpy(&pointer, bytes_, sizeof pointer);
    return pointer;
  }
  void set(T* pointer) noexcept { std::memcpy(bytes_, &pointer, sizeof pointer); }
  // Stores `pointer` and returns what was held.
  T* exchange(T* pointer) noexcept {
    T* held = get();
    set(pointer);
    return held;
  }

 private:
  alignas(4) std::byte bytes_[sizeof(T*)];
};

}  // namespace vorn::support

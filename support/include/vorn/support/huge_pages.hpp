// Large blocks backed by transparent huge pages where the system allows them.
//
// Cold, in a fresh process, most of the time of building and lowering a large graph went to
// first touches of fresh memory: one page fault per 4 KiB, about 10 µs each on some virtual
// machines. A block of 2 MiB or more from allocate_pages is aligned to 2 MiB and, on Linux,
// advised to be backed by huge pages (madvise, MADV_HUGEPAGE) over every whole 2 MiB it spans:
// where transparent huge pages are enabled always or on advice (Debian's default), its first
// touch is then one fault per 2 MiB. The advice is a hint: with huge pages off, or none to be had,
// the block is ordinary memory. Smaller blocks come from operator new as they are.
//
// The graph's and the lowering's record stores take their long lists' chunks this way
// (chunk_cache.hpp, stable_vector.hpp); PageAllocator gives a std::vector the same, for the large
// side tables of a lowering or an optimization.
#pragma once

#include <cstddef>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vorn::support {

// The size and alignment of a huge page on x86-64 and (with 4 KiB base pages) on AArch64.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// A block of `bytes` from operator new: from kHugePageBytes on, aligned to a huge page and
// advised to be backed by huge pages. Free it with free_pages and the same size.
[[nodiscard]] inline void* allocate_pages(std::size_t bytes) {
  if (bytes < kHugePageBytes) return ::operator new(bytes);
  void* const block = ::operator new(bytes, std::align_val_t{kHugePageBytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  (void)::madvise(block, bytes / kHugePageBytes * kHugePageBytes, MADV_HUGEPAGE);  // a hint; refused is fine
#endif
  return block;
}

// Frees a block of `bytes` from allocate_pages.
inline void free_pages(void* block, std::size_t bytes) noexcept {
  if (bytes < kHugePageBytes) {
    ::operator delete(block, bytes);
  } else {
    ::operator delete(block, bytes, std::align_val_t{kHugePageBytes});
  }
}

// A std::allocator whose blocks come from allocate_pages: for a std::vector that may grow large.
template <class T>
struct PageAllocator {
  using value_type = T;

  PageAllocator() noexcept = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}  // NOLINT: implicit, as allocators convert

  [[nodiscard]] T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_pages(count * sizeof(T)));
  }
  void deallocate(T* block, std::size_t count) noexcept { free_pages(block, count * sizeof(T)); }

  friend bool operator==(const PageAllocator&, const PageAllocator&) noexcept { return true; }
};

}  // namespace vorn::support

// advise_huge_pages: asks the operating system to back a large, freshly allocated buffer with huge
// pages (2 MiB on x86-64 and most 64-bit Arm kernels) where it can.
//
// A buffer of tens of megabytes that a single call fills (a graph's record store, a printed text)
// is fresh memory: the kernel faults it in and clears it one 4 KiB page at a time, and on a
// virtual machine each of those faults costs microseconds, more than the bytes written into the
// page. With huge pages a 2 MiB stretch costs one fault, and later reads miss the TLB less.
//
// Only whole huge pages inside the buffer are advised; smaller buffers are left alone, so the
// advice never makes a small list hold more memory than it asked for. Memory that is never touched
// is never backed, huge or not. Where the kernel lacks the advice, has transparent huge pages
// turned off (`never`), or the platform is not Linux, this does nothing: it is a hint, never an
// error, and it changes no byte of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vorn::support {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

inline void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePageBytes - 1);
  if (bytes < kHugePageBytes || last <= first) return;
  // A refusal (an old kernel, a sandbox) leaves ordinary pages, which is what there was before.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace vorn::support

// A counting replacement of the global operator new and delete, for the benchmark program that
// includes it (include it in one source file of a program only: it defines the replacements).
//
// Counted: every byte requested and not yet released (allocator overhead not included), the peak
// of that count since the program last reset it, and the calls of operator new. The programs are
// single-threaded.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;
std::size_t allocations = 0;

// Each block carries its size in a header of one max-aligned slot.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  live_bytes += size;
  if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  ++allocations;
  return static_cast<char*>(block) + kHeader;
}

void counted_release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  live_bytes -= *static_cast<std::size_t*>(block);
  std::free(block);
}

// An over-aligned block (a long list's huge-page slab) keeps its header in a whole alignment unit
// in front of it, so the block itself stays aligned; only the header's own page is ever touched.
void* counted_allocate(std::size_t size, std::align_val_t alignment) {
  const auto unit = static_cast<std::size_t>(alignment);
  void* block = std::aligned_alloc(unit, (size + unit + unit - 1) / unit * unit);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  live_bytes += size;
  if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  ++allocations;
  return static_cast<char*>(block) + unit;
}

void counted_release(void* pointer, std::align_val_t alignment) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - static_cast<std::size_t>(alignment);
  live_bytes -= *static_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size, std::align_val_t alignment) { return counted_allocate(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return counted_allocate(size, alignment); }
void operator delete(void* pointer, std::align_val_t alignment) noexcept { counted_release(pointer, alignment); }
void operator delete[](void* pointer, std::align_val_t alignment) noexcept { counted_release(pointer, alignment); }
void operator delete(void* pointer, std::size_t, std::align_val_t alignment) noexcept {
  counted_release(pointer, alignment);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t alignment) noexcept {
  counted_release(pointer, alignment);
}
void* operator new(std::size_t size) { return counted_allocate(size); }
void* operator new[](std::size_t size) { return counted_allocate(size); }
void operator delete(void* pointer) noexcept { counted_release(pointer); }
void operator delete[](void* pointer) noexcept { counted_release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_release(pointer); }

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

// Aligned blocks carry the size in the last slot of a
// header as large as the alignment, so that the block itself stays aligned.
void* counted_allocate(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  void* block = std::aligned_alloc(align, (align + size + align - 1) / align * align);
  if (block == nullptr) throw std::bad_alloc();
  char* const data = static_cast<char*>(block) + align;
  *reinterpret_cast<std::size_t*>(data - sizeof(std::size_t)) = size;
  live_bytes += size;
  if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  ++allocations;
  return data;
}

void counted_release(void* pointer, std::align_val_t alignment) noexcept {
  if (pointer == nullptr) return;
  char* const data = static_cast<char*>(pointer);
  live_bytes -= *reinterpret_cast<std::size_t*>(data - sizeof(std::size_t));
  std::free(data - static_cast<std::size_t>(alignment));
}

// Bytes obtained and in use.
[[maybe_unused]] std::size_t in_use_bytes() { return live_bytes; }

}  // namespace

void* operator new(std::size_t size) { return counted_allocate(size); }
void* operator new[](std::size_t size) { return counted_allocate(size); }
void operator delete(void* pointer) noexcept { counted_release(pointer); }
void operator delete[](void* pointer) noexcept { counted_release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_release(pointer); }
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

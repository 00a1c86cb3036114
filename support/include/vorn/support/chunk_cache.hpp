// A per-thread cache of the large chunks StableVector stores long lists in.
//
// Graphs and lowered graphs keep nearly all their records in chunks of one size per record type
// (32 to 64 KiB) and, past a list's first 2 MiB, of 2 MiB, after a first chunk of up to 4 MiB
// where a list's length was known when it was made. When a large graph is destroyed, glibc merges
// those blocks into the top of its heap and gives the memory back to the kernel once the top
// passes its trim threshold; the next graph of the same size then faults every page in again
// (about 10 µs per 4 KiB page on some virtual machines), so building, lowering or optimizing the
// same graph over and over cost two to seven times as much per operation at a million operations
// as at ten thousand. A chunk freed here is kept for the next list of the same thread that needs
// one of that size instead.
//
// What it holds stays bounded by the thread's limit (256 MiB unless changed). A request for a
// size it holds none of gives a larger chunk back to the allocator first, which serves the
// request from it: chunks kept for one record type do not hold memory another type then has to
// fault in fresh. A thread's chunks are freed when it exits; set_chunk_cache_limit(0)
// turns the cache off, and release_chunk_cache() empties it, for a program that is done with
// graphs and wants the memory back. Under AddressSanitizer a cached chunk is poisoned, so a use
// of a destroyed list's records is still reported.
//
// Fresh chunks come from allocate_pages: those of 2 MiB or more (a long list's chunks past its
// first 2 MiB, first chunks of 2 to 4 MiB) are backed by huge pages where the system allows it
// (huge_pages.hpp).
#pragma once

#include <array>
#include <cstddef>

#include "vorn/support/huge_pages.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VORN_SUPPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_SUPPORT_ASAN 1
#endif
#endif
#if defined(VORN_SUPPORT_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace vorn::support {

inline constexpr std::size_t kDefaultChunkCacheLimit = std::size_t{256} << 20;

namespace chunk_cache_detail {

// The sizes cached: StableVector's full chunks, which are 32 to 64 KiB for any record type, then
// 2 MiB, and its first chunks of exactly the length reserved, up to 4 MiB (a graph of the same
// size built again asks for the same).
inline constexpr std::size_t kSmallest = std::size_t{32} << 10;
inline constexpr std::size_t kLargest = std::size_t{4} << 20;
// Distinct sizes held at once: one per record type with long lists.
inline constexpr std::size_t kClasses = 16;

struct FreeChunk {
  FreeChunk* next;
};

// Trivially destructible, so that it stays usable by the destructors that run after the owner's
// on the same thread (those of other thread-local and of static objects): they free directly.
struct State {
  struct Class {
    std::size_t bytes = 0;  // 0 for an unused entry
    FreeChunk* head = nullptr;
  };
  std::array<Class, kClasses> classes{};
  std::size_t held = 0;
  std::size_t limit = kDefaultChunkCacheLimit;
  bool closed = false;  // the thread is exiting: nothing more is cached
};

inline thread_local State state;

inline void poison(void* chunk, std::size_t bytes) noexcept {
#if defined(VORN_SUPPORT_ASAN)
  // The link stays readable; the rest is poisoned until the chunk is handed out again.
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(chunk) + sizeof(FreeChunk), bytes - sizeof(FreeChunk));
#else
  (void)chunk;
  (void)bytes;
#endif
}

inline void unpoison(void* chunk, std::size_t bytes) noexcept {
#if defined(VORN_SUPPORT_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(chunk, bytes);
#else
  (void)chunk;
  (void)bytes;
#endif
}

// Takes the first chunk of a non-empty class out of the cache, usable again.
[[nodiscard]] inline void* pop(State::Class& entry) noexcept {
  FreeChunk* const chunk = entry.head;
  entry.head = chunk->next;
  state.held -= entry.bytes;
  unpoison(chunk, entry.bytes);
  return chunk;
}

// Frees cached chunks until the cache holds at most `keep` bytes.
inline void trim(std::size_t keep) noexcept {
  for (State::Class& entry : state.classes) {
    while (state.held > keep && entry.head != nullptr) free_pages(pop(entry), entry.bytes);
  }
}

// Empties the cache when its thread exits. Constructed the first time the thread caches a chunk.
struct Owner {
  Owner() noexcept {}  // user-provided: a thread-local of this type registers its destructor
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() {
    state.closed = true;
    trim(0);
  }
  void touch() noexcept {}
};

inline thread_local Owner owner;

[[nodiscard]] constexpr bool cached_size(std::size_t bytes) noexcept {
  return bytes >= kSmallest && bytes <= kLargest;
}

}  // namespace chunk_cache_detail

// A block of `bytes`, from the cache when it holds one of that size, else from allocate_pages.
[[nodiscard]] inline void* take_chunk(std::size_t bytes) {
  using namespace chunk_cache_detail;
  if (cached_size(bytes)) {
    State::Class* larger = nullptr;
    for (State::Class& entry : state.classes) {
      if (entry.head == nullptr) continue;
      if (entry.bytes == bytes) return pop(entry);
      if (entry.bytes > bytes && larger == nullptr) larger = &entry;
    }
    // None of this size, but one of a larger size: it goes back to the allocator, which serves
    // this request from it, so that chunks kept for one record type never make another's come
    // from fresh memory.
    if (larger != nullptr) free_pages(pop(*larger), larger->bytes);
  }
  return allocate_pages(bytes);
}

// Gives back a block of `bytes` from take_chunk: kept for reuse while the cache has room.
inline void give_chunk(void* chunk, std::size_t bytes) noexcept {
  using namespace chunk_cache_detail;
  if (cached_size(bytes) && !state.closed && state.held + bytes <= state.limit) {
    State::Class* free_entry = nullptr;
    for (State::Class& entry : state.classes) {
      if (entry.bytes == bytes) {
        free_entry = &entry;
        break;
      }
      if (free_entry == nullptr && entry.head == nullptr) free_entry = &entry;
    }
    if (free_entry != nullptr) {
      owner.touch();
      free_entry->bytes = bytes;
      auto* const link = static_cast<FreeChunk*>(chunk);
      link->next = free_entry->head;
      free_entry->head = link;
      state.held += bytes;
      poison(chunk, bytes);
      return;
    }
  }
  free_pages(chunk, bytes);
}

// The bytes this thread's cache holds now.
[[nodiscard]] inline std::size_t chunk_cache_bytes() noexcept { return chunk_cache_detail::state.held; }

// The most this thread's cache holds.
[[nodiscard]] inline std::size_t chunk_cache_limit() noexcept { return chunk_cache_detail::state.limit; }

// Sets the most this thread's cache holds, freeing what it holds beyond it; 0 turns it off.
inline void set_chunk_cache_limit(std::size_t bytes) noexcept {
  chunk_cache_detail::state.limit = bytes;
  chunk_cache_detail::trim(bytes);
}

// Frees every chunk this thread's cache holds; it goes on caching what is freed later.
inline void release_chunk_cache() noexcept { chunk_cache_detail::trim(0); }

}  // namespace vorn::support

#include "vorn/support/chunk_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "vorn/support/stable_vector.hpp"

namespace vorn::support {
namespace {

// Past the ramp and over two full chunks of 16,384 ints (64 KiB each).
constexpr int kMany = 40'000;
// The first element of the ramp's last chunk, of 8,192 ints (32 KiB): from there on every chunk
// is of a size the cache keeps.
constexpr std::size_t kFirstCachedChunk = 8'188;

StableVector<int> filled() {
  StableVector<int> list;
  for (int i = 0; i < kMany; ++i) list.push_back(i);
  return list;
}

// Where each chunk of `list` from kFirstCachedChunk on starts.
std::vector<const int*> cached_chunk_starts(const StableVector<int>& list) {
  std::vector<const int*> starts{&list[kFirstCachedChunk]};
  for (std::size_t i = kFirstCachedChunk + 1; i < list.size(); ++i) {
    if (&list[i] != &list[i - 1] + 1) starts.push_back(&list[i]);
  }
  std::ranges::sort(starts);
  return starts;
}

// Each test starts with this thread's cache empty and leaves it so, at the default limit.
class ChunkCache : public ::testing::Test {
 protected:
  void SetUp() override { release_chunk_cache(); }
  void TearDown() override {
    set_chunk_cache_limit(kDefaultChunkCacheLimit);
    release_chunk_cache();
  }
};

TEST_F(ChunkCache, AListTakesTheChunksOfOneDestroyedBefore) {
  std::vector<const int*> before;
  {
    const StableVector<int> list = filled();
    before = cached_chunk_starts(list);
  }
  EXPECT_EQ(chunk_cache_bytes(), (32 + 64 + 64) << 10);

  const StableVector<int> list = filled();
  EXPECT_EQ(cached_chunk_starts(list), before);
  EXPECT_EQ(chunk_cache_bytes(), 0u);
  for (int i = 0; i < kMany; ++i) ASSERT_EQ(list[static_cast<std::size_t>(i)], i);
}

// Records of 48 bytes take full chunks of 48 KiB, after a ramp whose largest chunk is 24 KiB: each
// one the cache holds none of gives a larger cached chunk back to the allocator first.
TEST_F(ChunkCache, ASizeItHoldsNoneOfTakesTheRoomOfALargerOne) {
  { const StableVector<int> list = filled(); }  // chunks of 32, 64 and 64 KiB cached
  {
    StableVector<std::array<char, 48>> other;
    for (int i = 0; i < 1'020 + 2 * 1'024; ++i) other.push_back({});  // the ramp, then two full chunks
    EXPECT_EQ(chunk_cache_bytes(), std::size_t{32} << 10);
  }
  EXPECT_EQ(chunk_cache_bytes(), std::size_t{32 + 48 + 48} << 10);
}

TEST_F(ChunkCache, HoldsNoMoreThanItsLimitAndEmptiesOnRequest) {
  set_chunk_cache_limit(std::size_t{64} << 10);
  { const StableVector<int> list = filled(); }
  EXPECT_GT(chunk_cache_bytes(), 0u);
  EXPECT_LE(chunk_cache_bytes(), std::size_t{64} << 10);

  set_chunk_cache_limit(std::size_t{16} << 10);  // lowering the limit frees down to it
  EXPECT_EQ(chunk_cache_bytes(), 0u);

  set_chunk_cache_limit(0);  // off
  EXPECT_EQ(chunk_cache_bytes(), 0u);
  { const StableVector<int> list = filled(); }
  EXPECT_EQ(chunk_cache_bytes(), 0u);

  set_chunk_cache_limit(kDefaultChunkCacheLimit);
  { const StableVector<int> list = filled(); }
  EXPECT_GT(chunk_cache_bytes(), 0u);
  release_chunk_cache();
  EXPECT_EQ(chunk_cache_bytes(), 0u);
}

// A chunk goes to the cache of the thread that frees it, and a thread's cache is freed when the
// thread exits (a leak there is reported by the sanitizer builds).
TEST_F(ChunkCache, EachThreadKeepsWhatItFrees) {
  auto list = std::make_unique<StableVector<int>>(filled());
  std::size_t held_there = 0;
  std::thread([&] {
    list.reset();
    held_there = chunk_cache_bytes();
  }).join();
  EXPECT_GT(held_there, 0u);
  EXPECT_EQ(chunk_cache_bytes(), 0u);
}

}  // namespace
}  // namespace vorn::support

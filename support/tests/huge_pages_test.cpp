#include "vorn/support/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vorn/support/chunk_cache.hpp"
#include "vorn/support/stable_vector.hpp"

namespace vorn::support {
namespace {

bool huge_page_aligned(const void* address) { return reinterpret_cast<std::uintptr_t>(address) % kHugePageBytes == 0; }

// The flags the kernel shows for the mapping that holds `address` ("hg": advised for huge pages),
// or nothing on a kernel without transparent huge pages or /proc/self/smaps to read them from.
std::optional<std::string> mapping_flags(const void* address) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) return std::nullopt;
  std::ifstream smaps("/proc/self/smaps");
  if (!smaps) return std::nullopt;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t first = 0;
    std::uintptr_t last = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> first >> dash >> last && dash == '-') {
      inside = first <= at && at < last;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  return std::nullopt;
}

void expect_advised(const void* address) {
#if defined(__linux__)
  const std::optional<std::string> flags = mapping_flags(address);
  if (!flags) GTEST_SKIP() << "no transparent huge pages here to advise";
  EXPECT_NE(flags->find(" hg"), std::string::npos) << *flags;
#else
  (void)address;
#endif
}

// 524,284 ints fill the chunks below 2 MiB; from there on a chunk is a whole huge page.
constexpr std::size_t kFirstHugeChunk = 524'284;
constexpr std::size_t kHugeChunkInts = kHugePageBytes / sizeof(int);

TEST(HugePages, AListPastItsFirstTwoMebibytesTakesWholeHugePages) {
  release_chunk_cache();
  const int* first_huge = nullptr;
  {
    StableVector<int> list;
    for (std::size_t i = 0; i < kFirstHugeChunk + kHugeChunkInts + 1; ++i) list.push_back(static_cast<int>(i));
    first_huge = &list[kFirstHugeChunk];
    EXPECT_TRUE(huge_page_aligned(first_huge));
    EXPECT_EQ(&list[kFirstHugeChunk + kHugeChunkInts - 1], first_huge + kHugeChunkInts - 1);
    EXPECT_TRUE(huge_page_aligned(&list[kFirstHugeChunk + kHugeChunkInts]));
    expect_advised(first_huge);
    for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], static_cast<int>(i));
  }
  // Given back, the huge chunks are cached like the others, and the next long list takes them.
  EXPECT_GE(chunk_cache_bytes(), 2 * kHugePageBytes);
  {
    StableVector<int> list;
    for (std::size_t i = 0; i < kFirstHugeChunk + 1; ++i) list.push_back(static_cast<int>(i));
    EXPECT_TRUE(huge_page_aligned(&list[kFirstHugeChunk]));
  }
  release_chunk_cache();  // frees them as they were allocated (the sanitizer builds check)
  EXPECT_EQ(chunk_cache_bytes(), 0u);
}

TEST(HugePages, AVectorOnPageAllocatorGetsLargeBlocksOnHugePages) {
  std::vector<std::uint32_t, PageAllocator<std::uint32_t>> large(kHugePageBytes / sizeof(std::uint32_t) + 1, 7);
  EXPECT_TRUE(huge_page_aligned(large.data()));
  EXPECT_EQ(large.back(), 7u);
  expect_advised(large.data());

  std::vector<std::uint32_t, PageAllocator<std::uint32_t>> small(100, 3);
  small.push_back(4);  // regrown below a huge page: ordinary blocks
  EXPECT_EQ(small.size(), 101u);
  EXPECT_EQ(small.back(), 4u);
}

}  // namespace
}  // namespace vorn::support

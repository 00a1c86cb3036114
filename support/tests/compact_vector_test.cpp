#include "vorn/support/compact_vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vorn::support {
namespace {

using List = CompactVector<std::uint32_t>;

TEST(CompactVector, IsOnePointerWideAndHoldsNoBlockWhileEmpty) {
  static_assert(sizeof(List) == sizeof(void*));
  const List empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.capacity(), 0u);
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_EQ(List(std::vector<std::uint32_t>{}).capacity(), 0u);
  EXPECT_EQ(empty, std::vector<std::uint32_t>{});
}

// Growth past each capacity keeps what was there; copies, moves and assignment from a vector read
// as for a std::vector field.
TEST(CompactVector, KeepsItsElementsThroughGrowthCopiesAndMoves) {
  for (const std::size_t size : {1u, 2u, 3u, 9u}) {
    SCOPED_TRACE(size);
    std::vector<std::uint32_t> expected;
    List list;
    for (std::uint32_t i = 0; i < size; ++i) {
      list.push_back(10 + i);
      expected.push_back(10 + i);
    }
    EXPECT_EQ(list, expected);
    EXPECT_EQ(list.size(), size);
    EXPECT_EQ(list.back(), 10 + size - 1);
    EXPECT_EQ(std::span<const std::uint32_t>(list).size(), size);

    List copy = list;
    EXPECT_EQ(copy, list);
    copy.push_back(99);
    EXPECT_EQ(list, expected);  // the copy owns its own block
    List moved = std::move(copy);
    EXPECT_EQ(moved.size(), size + 1);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty

    List assigned{1, 2};
    assigned = expected;
    EXPECT_EQ(assigned, list);
    assigned = List{};
    EXPECT_TRUE(assigned.empty());
  }
}

TEST(CompactVector, PushingOneOfItsOwnElementsSurvivesTheReallocation) {
  List list{7};
  for (int i = 0; i < 5; ++i) list.push_back(list.front());
  EXPECT_EQ(list, (std::vector<std::uint32_t>{7, 7, 7, 7, 7, 7}));
}

}  // namespace
}  // namespace vorn::support

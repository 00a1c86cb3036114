#include "vorn/support/heap_vector.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace vorn::support {
namespace {

// Elements that own memory, so that a missed destruction or a shallow copy shows under the
// sanitizers and in the comparisons.
using Lists = HeapVector<std::vector<int>>;

static_assert(sizeof(Lists) == sizeof(void*));

TEST(HeapVector, HoldsWhatWasAppendedAcrossGrowth) {
  Lists lists;
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(lists.capacity(), 0u);  // an empty list holds no block
  for (int i = 0; i < 9; ++i) lists.emplace_back(std::vector<int>(static_cast<std::size_t>(i), i));
  ASSERT_EQ(lists.size(), 9u);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(lists[static_cast<std::size_t>(i)], std::vector<int>(static_cast<std::size_t>(i), i));
  lists.push_back(lists.back());  // an element of the list itself, across a growth
  EXPECT_EQ(lists.back(), std::vector<int>(8, 8));
  lists.clear();
  EXPECT_TRUE(lists.empty());
}

TEST(HeapVector, HasValueSemanticsAndComparesWithVectors) {
  const std::vector<std::vector<int>> expected{{1, 2}, {}, {3}};
  Lists original = expected;
  Lists copy = original;
  copy.front().push_back(9);
  EXPECT_EQ(original, expected);
  EXPECT_NE(copy, original);

  copy = {{4}};
  EXPECT_EQ(copy, (std::vector<std::vector<int>>{{4}}));
  Lists moved = std::move(original);
  EXPECT_EQ(moved, expected);
  EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined

  std::vector<std::vector<int>> source = expected;
  moved.assign(std::make_move_iterator(source.begin()), std::make_move_iterator(source.end()));
  EXPECT_EQ(moved, expected);
  Lists& alias = moved;
  moved = alias;
  EXPECT_EQ(moved, expected);
}

}  // namespace
}  // namespace vorn::support

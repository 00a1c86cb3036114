#include "vorn/support/compact_inline_vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vorn::support {
namespace {

using Short = CompactInlineVector<std::uint32_t, 2>;

static_assert(sizeof(Short) == 12 && alignof(Short) == 4, "no capacity word and no pointer alignment");

Short counting(std::size_t size) {
  Short list;
  for (std::uint32_t i = 0; i < size; ++i) list.push_back(10 + i);
  return list;
}

std::vector<std::uint32_t> counting_vector(std::size_t size) {
  std::vector<std::uint32_t> items(size);
  std::iota(items.begin(), items.end(), 10u);
  return items;
}

// Sizes on both sides of the inline capacity, and past a heap block's first growth.
constexpr std::size_t kSizes[] = {0, 1, 2, 3, 9};

TEST(CompactInlineVector, KeepsItsElementsAcrossTheMoveToTheHeap) {
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    Short list = counting(size);
    EXPECT_EQ(list, counting_vector(size));
    EXPECT_EQ(std::span<const std::uint32_t>(list).size(), size);
    EXPECT_EQ(list.is_inline(), size <= 2);
    EXPECT_GE(list.capacity(), size);
    // The heap flag shares the size's word: emptying a heap list must keep its block, and
    // filling it again must not read the flag as elements.
    list.clear();
    EXPECT_TRUE(list.empty());
    list.push_back(7);
    EXPECT_EQ(list, (std::vector<std::uint32_t>{7}));
  }
}

TEST(CompactInlineVector, CopiesAreIndependentAndMovesLeaveTheSourceEmpty) {
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    Short original = counting(size);
    Short copy = original;
    copy.push_back(99);
    EXPECT_EQ(original, counting_vector(size));

    Short assigned{1, 2, 3, 4};  // on the heap, whatever the size assigned into it
    assigned = original;
    EXPECT_EQ(assigned, counting_vector(size));
    assigned.assign(copy.begin(), copy.end());
    EXPECT_EQ(assigned, copy);

    Short moved = std::move(original);
    EXPECT_EQ(moved, counting_vector(size));
    EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    EXPECT_TRUE(original.is_inline());
    original.push_back(5);
    EXPECT_EQ(original, (std::vector<std::uint32_t>{5}));

    Short& alias = moved;
    moved = alias;
    moved = std::move(alias);
    EXPECT_EQ(moved, counting_vector(size));
  }
}

TEST(CompactInlineVector, ElementsOfTheListItselfSurviveItsGrowth) {
  Short list{1, 2};
  list.push_back(list.front());  // the argument lives in the inline bytes the heap block replaces
  list.push_back(list.back());
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 2, 1, 1}));
}

TEST(CompactInlineVector, RefusesSizesThatReachTheFlagBit) {
  Short list{1, 2, 3};
  EXPECT_THROW(list.reserve(std::size_t{Short::max_size()} + 1), std::length_error);
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace vorn::support

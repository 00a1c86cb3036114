/*
 * Tests that an InlineVector holding up to two uint32_t values in place behaves like a std::vector
 * of the same items. It covers contents across the switch to a heap block, copies, moves and
 * self-assignment, and calls whose arguments point into the list itself. It also covers building
 * from ranges, resizing, comparison, ordering and the refusal of sizes past max_size. counting and
 * counting_vector build the same run 10, 11, ... as a list and as a vector, so most tests compare
 * the two at every size in kSizes.
 */
#include "vorn/support/inline_vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vorn::support {
namespace {

using Short = InlineVector<std::uint32_t, 2>;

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

// Sizes on both sides of the inline capacity: the faults live at the switch to the heap.
constexpr std::size_t kSizes[] = {0, 1, 2, 3, 9};

TEST(InlineVector, KeepsItsElementsAcrossTheMoveToTheHeap) {
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    const Short list = counting(size);
    EXPECT_EQ(list, counting_vector(size));
    EXPECT_EQ(list.size(), size);
    // The list is inline exactly at sizes 0, 1 and 2, the inline capacity; sizes 3 and 9 sit in a
    // heap block.
    EXPECT_EQ(list.is_inline(), size <= 2);
    EXPECT_GE(list.capacity(), size);
  }
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    // The heap flag shares the size's word: emptying a heap list keeps its block, and filling it
    // again must not read the flag as elements.
    Short list = counting(size);
    list.clear();
    EXPECT_TRUE(list.empty());
    list.push_back(7);
    EXPECT_EQ(list, (std::vector<std::uint32_t>{7}));
    // A list that had moved to the heap stays there after clear and one push_back, since clear
    // keeps the block.
    EXPECT_EQ(list.is_inline(), size <= 2);
  }
  Short list{7, 8};
  EXPECT_EQ(list.front(), 7u);
  EXPECT_EQ(list.back(), 8u);
  // pop_back frees the last slot and push_back reuses it: {7, 8} becomes {7}, then {7, 9}.
  list.pop_back();
  list.push_back(9);
  EXPECT_EQ(list, (std::vector<std::uint32_t>{7, 9}));
}

TEST(InlineVector, CopiesAreIndependentAndMovesLeaveTheSourceEmpty) {
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    Short original = counting(size);
    Short copy = original;
    copy.push_back(99);
    EXPECT_EQ(original, counting_vector(size));

    Short assigned{1, 2, 3, 4};  // on the heap, whatever the size assigned into it
    assigned = original;
    EXPECT_EQ(assigned, counting_vector(size));
    Short assigned_inline{5, 6};  // inline, whatever the size assigned into it
    assigned_inline = original;
    EXPECT_EQ(assigned_inline, counting_vector(size));

    Short moved = std::move(original);
    EXPECT_EQ(moved, counting_vector(size));
    EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    // The moved-from list is inline even when the source was on the heap, because its block went
    // to moved.
    EXPECT_TRUE(original.is_inline());
    original.push_back(5);  // still usable
    EXPECT_EQ(original, (std::vector<std::uint32_t>{5}));

    // target starts inline with one element, so move-assignment into an inline list is checked at
    // every size.
    Short target{1};
    target = std::move(moved);
    EXPECT_EQ(target, counting_vector(size));

    // Copy and move self-assignment through a reference both keep the contents.
    Short& alias = target;
    target = alias;
    target = std::move(alias);
    EXPECT_EQ(target, counting_vector(size));
  }
}

TEST(InlineVector, ElementsOfTheListItselfSurviveItsGrowth) {
  Short list{1, 2};
  list.push_back(list.front());  // reallocates while reading its own element
  // Inserting the list's own whole range at position 1 turns {1, 2, 1} into 1, then 1, 2, 1, then
  // 2, 1.
  list.insert(list.begin() + 1, list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 1, 2, 1, 2, 1}));
  // Assigning from its own tail: positions 3 to 5 of {1, 1, 2, 1, 2, 1} are {1, 2, 1}.
  list.assign(list.begin() + 3, list.end());
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 2, 1}));
}

TEST(InlineVector, BuildsFromRangesAndResizes) {
  const std::vector<std::uint32_t> source{4, 5, 6};
  EXPECT_EQ(Short(source), source);
  EXPECT_EQ(Short(std::span<const std::uint32_t>(source).first(1)), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(Short(source.begin() + 1, source.end()), (std::vector<std::uint32_t>{5, 6}));
  Short list;
  list = std::vector<std::uint32_t>{1, 2, 3};
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(std::vector<std::uint32_t>(list), (std::vector<std::uint32_t>{1, 2, 3}));
  const std::span<const std::uint32_t> view = list;
  EXPECT_EQ(view.size(), 3u);

  // resize(5, 7) fills the new places with 7; the later resize(2) from one element
  // value-initializes the new one to 0.
  list.resize(5, 7);
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 2, 3, 7, 7}));
  list.resize(1);
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1}));
  list.resize(2);
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 0}));
  list.clear();
  EXPECT_TRUE(list.empty());
}

TEST(InlineVector, ComparesAndOrdersAsAVectorDoes) {
  struct Case {
    std::vector<std::uint32_t> left;
    std::vector<std::uint32_t> right;
  };
  const Case cases[] = {
      {{}, {}},
      {{}, {1}},
      {{1, 2}, {1, 2}},
      {{1, 2}, {1, 3}},
      {{1, 2, 3}, {1, 2}},
      {{5}, {1, 2, 3}},
      {{1, 2, 3}, {1, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.left) + " vs " + ::testing::PrintToString(c.right));
    const Short left(c.left);
    const Short right(c.right);
    EXPECT_EQ(left == right, c.left == c.right);
    EXPECT_EQ(left == c.right, c.left == c.right);
    // Order is lexicographic: {5} is greater than {1, 2, 3} though shorter, and {1, 2} is less
    // than {1, 2, 3} as its prefix.
    EXPECT_EQ(left < right, c.left < c.right);
    EXPECT_EQ(left > right, c.left > c.right);
    EXPECT_EQ((left <=> right) == 0, c.left == c.right);
  }
}

TEST(InlineVector, AFailedGrowthLeavesTheListAsItWas) {
  Short list{1, 2, 3};
  // Adding one in std::size_t gives the first size past the limit.
  const std::size_t past_limit = std::size_t{Short::max_size()} + 1;
  // Both resize and reserve throw std::length_error, and the check after them shows neither
  // changed {1, 2, 3}.
  EXPECT_THROW(list.resize(past_limit), std::length_error);
  EXPECT_THROW(list.reserve(past_limit), std::length_error);
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace vorn::support

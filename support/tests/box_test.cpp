#include "vorn/support/box.hpp"

#include <cstddef>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vorn/testing/small_stack.hpp"

namespace vorn::support {
namespace {

// A node of a tree whose children are boxed, like a region whose operations hold regions.
struct Tree {
  int value = 0;
  std::vector<Box<Tree>> children;

  Tree(int v, std::vector<Box<Tree>> c = {}) : value(v), children(std::move(c)) {}
  friend bool operator==(const Tree&, const Tree&) = default;
};

// A chain `depth` levels deep, built from the bottom up (moves only, so building is flat too).
Tree chain(std::size_t depth, int bottom = 0) {
  Tree tree(bottom);
  for (std::size_t level = 1; level < depth; ++level) {
    std::vector<Box<Tree>> child;
    child.emplace_back(std::move(tree));
    tree = Tree(static_cast<int>(level), std::move(child));
  }
  return tree;
}

TEST(Box, CopiesAreIndependentValues) {
  Box<Tree> original(Tree(1, {}));
  original->children.emplace_back(Tree(2));
  Box<Tree> copy = original;
  EXPECT_EQ(copy, original);
  copy->children.front()->value = 3;
  EXPECT_EQ(original->children.front()->value, 2);
  EXPECT_NE(copy, original);

  Box<Tree>& same = copy;
  copy = same;  // self-assignment keeps the value
  EXPECT_EQ(copy->children.front()->value, 3);
  copy = original;
  EXPECT_EQ(copy, original);
  Box<Tree> moved = std::move(copy);
  EXPECT_EQ(moved, original);
}

TEST(Box, ComparisonFindsADifferenceAnywhereInAWideTree) {
  const auto wide = [](int changed) {
    std::vector<Box<Tree>> children;
    for (int i = 0; i < 4; ++i) {
      std::vector<Box<Tree>> grandchildren;
      for (int j = 0; j < 4; ++j) grandchildren.emplace_back(Tree(4 * i + j == changed ? -1 : 4 * i + j));
      children.emplace_back(Tree(i, std::move(grandchildren)));
    }
    return Box<Tree>(Tree(0, std::move(children)));
  };
  const Box<Tree> reference = wide(-1);
  EXPECT_EQ(wide(-1), reference);
  for (const int changed : {0, 5, 15}) {
    SCOPED_TRACE(changed);
    EXPECT_NE(wide(changed), reference);
    EXPECT_NE(reference, wide(changed));
  }
}

// Copy, comparison and destruction take the same small stack at a million levels as at one; a
// walk that recursed per level would overflow this thread's 256 KiB within a few thousand.
TEST(Box, CopiesComparesAndDestroysAMillionLevelsOnASmallStack) {
  vorn::testing::on_small_stack([] {
    constexpr std::size_t kDepth = 1'000'000;
    std::optional<Box<Tree>> deep(chain(kDepth));
    std::optional<Box<Tree>> copy(*deep);
    EXPECT_TRUE(*copy == *deep);
    const Box<Tree> different(chain(kDepth, 1));  // differs at the bottom only
    EXPECT_FALSE(different == *deep);
    deep.reset();
    // The copy stands on its own.
    const Tree* bottom = &**copy;
    while (!bottom->children.empty()) bottom = &*bottom->children.front();
    EXPECT_EQ(bottom->value, 0);
    copy.reset();
  });
}

// A T whose copy fails on the n-th copy made after arming.
struct Fragile {
  static inline int copies_left = -1;
  int value;
  std::vector<Box<Fragile>> children;

  Fragile(int v, std::vector<Box<Fragile>> c = {}) : value(v), children(std::move(c)) {}
  Fragile(const Fragile& other) : value(other.value), children(other.children) {
    if (copies_left == 0) throw std::runtime_error("copy failed");
    if (copies_left > 0) --copies_left;
  }
  Fragile(Fragile&&) noexcept = default;
  Fragile& operator=(Fragile&&) noexcept = default;
  friend bool operator==(const Fragile&, const Fragile&) = default;
};

// A copy that fails part-way frees what it made (the sanitizer build checks for leaks) and leaves
// the source as it was; the next copy works.
TEST(Box, ACopyThatFailsPartWayLeavesNothingBehind) {
  std::vector<Box<Fragile>> leaves;
  for (int i = 0; i < 3; ++i) leaves.emplace_back(Fragile(i, {Box<Fragile>(Fragile(10 + i))}));
  const Box<Fragile> source(Fragile(0, std::move(leaves)));
  for (const int fail_after : {0, 1, 3, 5}) {
    SCOPED_TRACE(fail_after);
    Fragile::copies_left = fail_after;
    EXPECT_THROW(Box<Fragile>{source}, std::runtime_error);
    Fragile::copies_left = -1;
  }
  const Box<Fragile> copy = source;
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy->children.size(), 3u);
}

}  // namespace
}  // namespace vorn::support

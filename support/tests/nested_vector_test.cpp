#include "vorn/support/nested_vector.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

namespace vorn::support {
namespace {

using Lists = std::vector<std::vector<int>>;

static_assert(sizeof(NestedVector<int>) == sizeof(void*) && alignof(NestedVector<int>) == 4);
static_assert(std::same_as<std::ranges::range_value_t<NestedVector<int>>, std::vector<int>>);

// Each shape reads back list by list as the lists it was built from, and tells apart lists that
// hold the same items split differently.
TEST(NestedVector, ReadsBackAsTheListsItWasBuiltFrom) {
  struct Row {
    const char* name;
    Lists lists;
    Lists split_otherwise;  // the same items in other lists
  };
  const Row rows[] = {
      {"no lists", {}, {{}}},
      {"one empty list", {{}}, {}},
      {"one list", {{1, 2, 3}}, {{1, 2}, {3}}},
      {"lists of every length", {{1}, {}, {2, 3, 4}}, {{1}, {2}, {3, 4}}},
      {"an empty list last", {{5, 6}, {}}, {{5, 6}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const NestedVector<int> nested = row.lists;
    ASSERT_EQ(nested.size(), row.lists.size());
    EXPECT_EQ(nested.empty(), row.lists.empty());
    for (std::size_t i = 0; i < row.lists.size(); ++i) {
      const auto list = nested[i];
      EXPECT_EQ(list, row.lists[i]);
      EXPECT_EQ(list.size(), row.lists[i].size());
      EXPECT_EQ(std::vector<int>(list), row.lists[i]);
    }
    std::size_t index = 0;
    for (const auto& list : nested) EXPECT_EQ(list, row.lists[index++]);
    EXPECT_EQ(index, row.lists.size());
    EXPECT_EQ(nested, row.lists);
    EXPECT_NE(nested, row.split_otherwise);
    EXPECT_NE(nested, NestedVector<int>(row.split_otherwise));
  }
}

// Items change in place, through range-for by reference as through a list of vectors, and
// through an index; the other lists are untouched.
TEST(NestedVector, ItemsChangeInPlace) {
  NestedVector<int> nested = Lists{{1, 2}, {3}, {4, 5, 6}};
  for (auto& list : nested) {
    for (int& item : list) item *= 10;
  }
  nested[2][1] = 7;
  nested.back().front() = 8;
  nested.front().back() = 9;
  EXPECT_EQ(nested, (Lists{{10, 9}, {30}, {8, 7, 60}}));
  EXPECT_EQ(nested.front().front(), 10);
}

// What the optimizer does when it drops a loop's sequence: the lists go out into vectors, and
// those that stay come back in order. Copies are independent, a move leaves the source empty.
TEST(NestedVector, ListsGoOutAndComeBackAndCopiesAreIndependent) {
  NestedVector<int> nested = Lists{{1, 2}, {3}, {4, 5, 6}};
  std::vector<std::ranges::range_value_t<NestedVector<int>>> kept;
  kept.push_back(std::move(nested[0]));
  kept.push_back(nested[2]);
  nested.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  EXPECT_EQ(nested, (Lists{{1, 2}, {4, 5, 6}}));

  NestedVector<int> copy = nested;
  copy[0][0] = 100;
  EXPECT_EQ(nested, (Lists{{1, 2}, {4, 5, 6}}));
  EXPECT_NE(copy, nested);
  const Lists whole(copy.begin(), copy.end());
  EXPECT_EQ(whole, (Lists{{100, 2}, {4, 5, 6}}));

  NestedVector<int>& alias = copy;
  copy = alias;
  EXPECT_EQ(copy, whole);
  NestedVector<int> moved = std::move(copy);
  EXPECT_EQ(moved, whole);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  moved = {{1}, {}};
  EXPECT_EQ(moved, (Lists{{1}, {}}));
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

// Lists made on access (read twice: counted, then copied) and lists moved out of vectors.
TEST(NestedVector, BuildsFromListsMadeOnAccessAndFromMovedLists) {
  Lists source{{1, 2}, {}, {3}};
  const auto made =
      std::views::iota(0, 3) | std::views::transform([&](int i) { return source[static_cast<std::size_t>(i)]; });
  const NestedVector<int> from_views(std::ranges::begin(made), std::ranges::end(made));
  EXPECT_EQ(from_views, source);
  auto moved_from = source;
  const NestedVector<int> moved(std::make_move_iterator(moved_from.begin()), std::make_move_iterator(moved_from.end()));
  EXPECT_EQ(moved, source);
}

}  // namespace
}  // namespace vorn::support

#include <stdexcept>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/codegen/graph.hpp"

namespace vorn_codegen::graph {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(FlatContainers, IterateAscendingWhateverTheInsertionOrderAndIgnoreDuplicates) {
  ValueSet set;
  ShapeMap map;
  for (const std::uint32_t n : {5u, 9u, 1u, 7u, 9u, 0u}) {
    set.insert(ValueId{n});
    map.insert(ValueId{n}, TensorShape{n});
  }
  EXPECT_FALSE(set.insert(ValueId{7}));
  EXPECT_FALSE(map.insert(ValueId{7}, TensorShape{}));
  EXPECT_THAT(set, ElementsAre(ValueId{0}, ValueId{1}, ValueId{5}, ValueId{7}, ValueId{9}));
  EXPECT_THAT(map, ElementsAre(Pair(ValueId{0}, TensorShape{0}), Pair(ValueId{1}, TensorShape{1}),
                               Pair(ValueId{5}, TensorShape{5}), Pair(ValueId{7}, TensorShape{7}),
                               Pair(ValueId{9}, TensorShape{9})));
  EXPECT_EQ(set.size(), 5u);
  EXPECT_EQ(map.size(), 5u);
}

TEST(FlatContainers, FindOnlyWhatWasInserted) {
  const ValueSet set{ValueId{2}, ValueId{4}};
  const ShapeMap map{{ValueId{2}, {3, 3}}, {ValueId{4}, {}}};
  for (const std::uint32_t n : {0u, 1u, 3u, 5u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(set.contains(ValueId{n}));
    EXPECT_EQ(set.find(ValueId{n}), set.end());
    EXPECT_EQ(map.find(ValueId{n}), map.end());
    EXPECT_EQ(map.lookup(ValueId{n}), nullptr);
  }
  EXPECT_TRUE(set.contains(ValueId{4}));
  EXPECT_TRUE(map.contains(ValueId{2}));
  EXPECT_EQ(map.find(ValueId{2})->second, (TensorShape{3, 3}));
  EXPECT_EQ(*map.lookup(ValueId{4}), TensorShape{});
}

// Keys around the gap limit (16 numbers held as empty slots, 17 start a new run), below the first
// key and between runs: every place a key can land in the table.
TEST(ShapeMapTable, FindsEveryKeyWhereverItLandsInTheTable) {
  ShapeMap map;
  const std::vector<std::uint32_t> order{100, 101, 118, 136, 4000000000u, 50, 120, 99, 4000000001u};
  for (const std::uint32_t n : order) ASSERT_TRUE(map.insert(ValueId{n}, TensorShape{n % 7}));
  for (const std::uint32_t n : order) {
    SCOPED_TRACE(n);
    ASSERT_NE(map.lookup(ValueId{n}), nullptr);
    EXPECT_EQ(*map.lookup(ValueId{n}), TensorShape{n % 7});
    EXPECT_EQ(map.find(ValueId{n})->first, ValueId{n});
    EXPECT_FALSE(map.insert(ValueId{n}, TensorShape{}));
  }
  for (const std::uint32_t n : {0u, 49u, 51u, 98u, 102u, 117u, 119u, 121u, 135u, 137u, 3999999999u, 4000000002u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(map.lookup(ValueId{n}), nullptr);
    EXPECT_EQ(map.find(ValueId{n}), map.end());
  }
  std::vector<std::uint32_t> keys;
  for (const auto& [value, shape] : map) keys.push_back(value.number());
  EXPECT_THAT(keys, ElementsAre(50, 99, 100, 101, 118, 120, 136, 4000000000u, 4000000001u));
  // key() alone, across gaps and runs, says what the entry says.
  std::vector<std::uint32_t> keys_alone;
  for (auto it = map.begin(); it != map.end(); ++it) keys_alone.push_back(it.key().number());
  EXPECT_EQ(keys_alone, keys);
  EXPECT_EQ(map.size(), 9u);
  EXPECT_EQ(std::prev(map.end())->first, ValueId{4000000001u});
  EXPECT_EQ(std::prev(map.end(), 3)->first, ValueId{136});
  // Sparse keys cost slots in proportion to the entries, not to the range of numbers.
  EXPECT_LT(map.positions(), 64u);
}

TEST(ShapeMapTable, EqualWhenTheSameValuesHaveEqualShapesWhateverTheInterningOrder) {
  const ShapeMap forward{{ValueId{1}, {2}}, {ValueId{2}, {3}}, {ValueId{3}, {2}}};
  const ShapeMap backward{{ValueId{3}, {2}}, {ValueId{2}, {3}}, {ValueId{1}, {2}}};
  EXPECT_EQ(forward, backward);
  ShapeMap copy = forward;
  EXPECT_EQ(copy, forward);
  const ShapeMap moved = std::move(copy);
  EXPECT_EQ(moved, forward);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from table is empty
  EXPECT_EQ(copy.begin(), copy.end());
  EXPECT_NE(forward, (ShapeMap{{ValueId{1}, {2}}, {ValueId{2}, {3}}, {ValueId{3}, {3}}}));
  EXPECT_NE(forward, (ShapeMap{{ValueId{1}, {2}}, {ValueId{2}, {3}}, {ValueId{4}, {2}}}));
  EXPECT_NE(forward, (ShapeMap{{ValueId{1}, {2}}, {ValueId{2}, {3}}}));
}

TEST(ShapeMapTable, AppendGivesConsecutiveValuesTheirShapes) {
  ShapeMap map{{ValueId{3}, {8}}};
  std::vector<TensorShape> shapes{{1, 2}, {8}, {1, 2, 3, 4, 5}};
  map.append(ValueId{10}, shapes);
  EXPECT_THAT(map, ElementsAre(Pair(ValueId{3}, TensorShape{8}), Pair(ValueId{10}, TensorShape{1, 2}),
                               Pair(ValueId{11}, TensorShape{8}), Pair(ValueId{12}, TensorShape{1, 2, 3, 4, 5})));
  // Positions tell entries apart, for side tables indexed by them.
  std::vector<std::size_t> positions;
  for (auto it = map.begin(); it != map.end(); ++it) positions.push_back(it.position());
  EXPECT_THAT(positions, ElementsAre(0, 7, 8, 9));
  EXPECT_EQ(map.positions(), 10u);
}

// Values that are not fresh: a held value keeps its shape, a missing one below the last is added;
// numbers past 2^32 - 1 are refused with nothing changed.
TEST(ShapeMapTable, AppendOverHeldOrExhaustedNumbersIsSafe) {
  ShapeMap map{{ValueId{3}, {8}}, {ValueId{5}, {9}}};
  std::vector<TensorShape> shapes{{1}, {2}, {3}, {4}};
  map.append(ValueId{2}, shapes);
  EXPECT_THAT(map, ElementsAre(Pair(ValueId{2}, TensorShape{1}), Pair(ValueId{3}, TensorShape{8}),
                               Pair(ValueId{4}, TensorShape{3}), Pair(ValueId{5}, TensorShape{9})));

  const ShapeMap before = map;
  std::vector<TensorShape> past_the_end{{1}, {2}};
  EXPECT_THROW(map.append(ValueId{0xFFFFFFFFu}, past_the_end), std::length_error);
  EXPECT_EQ(map, before);
}

}  // namespace
}  // namespace vorn_codegen::graph

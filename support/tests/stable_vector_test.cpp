/*
 * Tests StableVector, a list kept in chunks of doubling size so that appending never moves an
 * element already stored. The tests check several things: addresses stay fixed, and capacity
 * follows the chunk sizes however the list was built. Copies must be independent, and a copy that
 * throws must leave both source and target as they were. clear must destroy every element, last to
 * first. Two instrumented element types, Tracked and Logged, count live instances and log
 * destruction order through static fields. Each test sets these fields and resets them afterwards.
 */
#include "vorn/support/stable_vector.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vorn::support {
namespace {

// Across a dozen chunks.
constexpr int kMany = 40'000;

// Appends from each way a list can start: grown from empty, reserved first, and built from a list.
TEST(StableVector, AppendsNeverMoveAnElementAndIndexingFindsEachOne) {
  // One way a list can start: its initial items, then room reserved before the appends.
  struct Start {
    const char* name;
    std::size_t reserved;
    std::vector<int> items;
  };
  // A reserve of 16384 covers 4 + 8 + ... chunks up to 4 * 8191 = 32764 slots, so the 40000
  // appends still have to add chunks past it.
  const Start starts[] = {
      {"empty", 0, {}},
      {"reserved 5", 5, {}},
      {"reserved 16384", 16'384, {}},
      {"built from 3", 0, {0, 1, 2}},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    // The list is built from the items and only then reserved. This checks that reserve keeps
    // existing elements in place.
    StableVector<int> list(start.items);
    list.reserve(start.reserved);
    std::vector<const int*> addresses;
    // The starting elements' addresses are taken before any append. A move during later growth
    // would then show up as a mismatch in the loop at the end.
    for (const int& item : list) addresses.push_back(&item);
    for (int i = static_cast<int>(list.size()); i < kMany; ++i) {
      list.push_back(i);
      addresses.push_back(&list.back());
    }
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kMany));
    for (int i = 0; i < kMany; ++i) {
      ASSERT_EQ(&list[static_cast<std::size_t>(i)], addresses[static_cast<std::size_t>(i)]) << i;
      ASSERT_EQ(list[static_cast<std::size_t>(i)], i);
    }
    int expected = 0;
    for (const int item : list) ASSERT_EQ(item, expected++);
    // Chunk by chunk: every element once, in order, each chunk a run of consecutive slots.
    expected = 0;
    // Called once per chunk with the range [first, last). Each chunk's first element must carry
    // the address recorded for its index, so chunks come in index order and cover every element
    // with none left out.
    list.for_each_chunk([&](const int* first, const int* last) {
      ASSERT_LT(first, last);
      EXPECT_EQ(first, addresses[static_cast<std::size_t>(expected)]);
      for (; first != last; ++first) ASSERT_EQ(*first, expected++);
    });
    EXPECT_EQ(expected, kMany);
    // Iterators support subtraction and random-access steps, as the + 20000 below shows.
    EXPECT_EQ(list.end() - list.begin(), kMany);
    EXPECT_EQ(*(list.begin() + 20'000), 20'000);
    EXPECT_EQ(list.at(kMany - 1), kMany - 1);
    // at checks its index and throws std::out_of_range one past the last element.
    EXPECT_THROW((void)list.at(kMany), std::out_of_range);
  }
  bool visited = false;
  // An empty list has no chunks, so the callback never runs.
  StableVector<int>().for_each_chunk([&](const int*, const int*) { visited = true; });
  EXPECT_FALSE(visited);
}

// Built by appends alone, so its capacity is the smallest chunk total that holds size: 5 elements
// give 4 + 8 = 12.
StableVector<int> grown_to(std::size_t size) {
  StableVector<int> list;
  for (std::size_t i = 0; i < size; ++i) list.push_back(static_cast<int>(i));
  return list;
}

// A copy: sized from the list it copies.
StableVector<int> copy_of_grown(std::size_t size) {
  // 13 elements give this list 4 + 8 + 16 = 28 slots. The copy below must come out with the same
  // 28.
  const StableVector<int> grown = grown_to(size);
  return StableVector<int>(grown);
}

// `list` emptied (its chunks kept), then given room for `count` elements in all.
StableVector<int> cleared_and_reserved(StableVector<int> list, std::size_t count) {
  // clear keeps the chunks, so reserve only adds chunks when count goes past them. Five grown
  // elements keep 12 slots: a reserve of 2 leaves 12, while a reserve of 20 adds the 16-slot chunk
  // for 28.
  list.clear();
  list.reserve(count);
  return list;
}

// Chunk k holds 4 << k elements, so a list's capacity is always 4 * (2^k - 1) for its k chunks,
// however it was built: the smallest such number at least its size (or what was reserved), and
// the chunks a clear() kept.
TEST(StableVector, CapacityIsTheFewestDoublingChunksThatHoldTheList) {
  struct Case {
    const char* name;
    std::function<StableVector<int>()> make;
    std::size_t size;
    std::size_t capacity;
  };
  // "copy assigned" yields 12, not the 60 the 30-element target had, so assignment sizes its
  // chunks from the source. "swapped" yields 60 = 4 + 8 + 16 + 32, so capacity moves with the
  // elements.
  const Case cases[] = {
      {"empty range", [] { return StableVector<int>(std::vector<int>{}); }, 0, 0},
      {"first chunk full", [] { return grown_to(4); }, 4, 4},
      {"one past the first chunk", [] { return grown_to(5); }, 5, 12},
      {"initializer list",
       [] {
         return StableVector<int>{0, 1, 2};
       },
       3, 4},
      {"copy of a grown list", [] { return copy_of_grown(13); }, 13, 28},
      {"copy assigned",
       [] {
         const StableVector<int> source = grown_to(6);
         StableVector<int> list = grown_to(30);
         list = source;
         return list;
       },
       6, 12},
      {"from a vector",
       [] {
         return StableVector<int>(std::vector<int>{0, 1, 2, 3, 4, 5, 6});
       },
       7, 12},
      {"reserved while empty", [] { return cleared_and_reserved({}, 9); }, 0, 12},
      {"cleared, reserved past its chunks", [] { return cleared_and_reserved(grown_to(5), 20); }, 0, 28},
      {"cleared, reserved within its chunks", [] { return cleared_and_reserved(grown_to(5), 2); }, 0, 12},
      {"room for one more while empty",
       [] {
         StableVector<int> list;
         list.reserve_more(1);
         return list;
       },
       0, 4},
      {"many chunks", [] { return copy_of_grown(16'385); }, 16'385, 32'764},
      {"swapped with a grown list",
       [] {
         StableVector<int> list{0, 1, 2};
         StableVector<int> grown = grown_to(30);
         list.swap(grown);
         return list;
       },
       30, 60},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    StableVector<int> list = row.make();
    EXPECT_EQ(list.size(), row.size);
    EXPECT_EQ(list.capacity(), row.capacity);
    for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], static_cast<int>(i));
    const StableVector<int> copy = list;
    EXPECT_EQ(copy, list);
    // Appends until size is capacity + 2, at least one element into a chunk the list did not have.
    // For capacity 12 that is 14 elements. The values are then checked again, so growth after each
    // way of building keeps the order.
    for (std::size_t i = list.size(); i <= row.capacity + 1; ++i) list.push_back(static_cast<int>(i));
    for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], static_cast<int>(i));
  }
}

TEST(StableVector, ReservedRoomIsUsedWithoutAllocating) {
  // The list already holds one element, so reserve_more must leave room for 1000 beyond it. The
  // capacity staying unchanged after 1000 appends shows no chunk was added; element 1000 is the
  // last, "999".
  StableVector<std::string> list{"a"};
  list.reserve_more(1000);
  const std::size_t capacity = list.capacity();
  EXPECT_GE(capacity, 1001u);
  for (int i = 0; i < 1000; ++i) list.emplace_back(std::to_string(i));
  EXPECT_EQ(list.capacity(), capacity);
  EXPECT_EQ(list[1000], "999");
}

TEST(StableVector, CopiesAreIndependentAndCompareEqual) {
  const StableVector<std::string> original{"x", "y", "z"};
  StableVector<std::string> copy = original;
  EXPECT_EQ(copy, original);
  // Writing through the copy leaves the original untouched: the two share no storage.
  copy[1] = "changed";
  EXPECT_NE(copy, original);
  EXPECT_EQ(original[1], "y");
  copy.pop_back();
  EXPECT_NE(copy, original);  // a prefix is not equal

  StableVector<std::string> moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_EQ(moved, (StableVector<std::string>{"x", "changed"}));

  StableVector<std::string>& alias = moved;
  // Self copy-assignment and self move-assignment through an alias both leave the contents
  // unchanged.
  moved = alias;
  moved = std::move(alias);
  EXPECT_EQ(moved, (StableVector<std::string>{"x", "changed"}));
  // A list can be assigned from a std::vector and compared with one; the comparison looks at
  // length as well as elements.
  moved = std::vector<std::string>{"v"};
  EXPECT_EQ(moved, (std::vector<std::string>{"v"}));
  EXPECT_NE(moved, (std::vector<std::string>{"v", "w"}));
}

TEST(StableVector, InsertsOutOfOrder) {
  StableVector<int> list{1, 3, 4};
  // insert returns an iterator to the new element. Inserting at the middle, front and end gives
  // the ordered list.
  const auto at = list.insert(list.begin() + 1, 2);
  EXPECT_EQ(*at, 2);
  list.insert(list.begin(), 0);
  list.insert(list.end(), 5);
  EXPECT_EQ(list, (StableVector<int>{0, 1, 2, 3, 4, 5}));
}

// Counts the live instances, and throws on the copy that the test arms.
struct Tracked {
  // live counts instances constructed minus those destroyed. copies_before_throw is -1 to never
  // throw and 0 to throw on the next copy; n > 0 lets n copies succeed first.
  static inline int live = 0;
  static inline int copies_before_throw = -1;
  int value;

  explicit Tracked(int v) : value(v) { ++live; }
  Tracked(const Tracked& other) : value(other.value) {
    if (copies_before_throw == 0) throw std::runtime_error("copy refused");
    if (copies_before_throw > 0) --copies_before_throw;
    ++live;
  }
  // Assignment neither changes live nor counts down, since only construction and destruction do.
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
  friend bool operator==(const Tracked&, const Tracked&) = default;
};

TEST(StableVector, DestroysEachElementOnceAndAFailedCopyLeavesNothingBehind) {
  {
    StableVector<Tracked> list;
    for (int i = 0; i < 100; ++i) list.emplace_back(i);
    EXPECT_EQ(Tracked::live, 100);

    Tracked::copies_before_throw = 50;
    // The 51st copy throws. live returning to 100 shows the 50 copies already made were destroyed.
    EXPECT_THROW(StableVector<Tracked>{list}, std::runtime_error);
    Tracked::copies_before_throw = -1;
    EXPECT_EQ(Tracked::live, 100);

    StableVector<Tracked> target{Tracked(7)};
    Tracked::copies_before_throw = 10;
    // A copy-assignment that fails on its 11th copy leaves the target holding its old single
    // element.
    EXPECT_THROW(target = list, std::runtime_error);
    Tracked::copies_before_throw = -1;
    EXPECT_EQ(target, (StableVector<Tracked>{Tracked(7)}));

    list.clear();
    // Only target's Tracked(7) remains live.
    EXPECT_EQ(Tracked::live, 1);
    list.emplace_back(3);  // a cleared list is reused
    EXPECT_EQ(list.front().value, 3);

    // Reserved first, then grown past it: copied and cleared whole.
    StableVector<Tracked> uneven;
    // A reserve of 10 gives the 4 and 8 chunks, and the appends add more beyond them; copy and
    // clear must cover both. 202 = 100 + 100 + target's 1 + the 1 emplaced into list.
    uneven.reserve(10);
    for (int i = 0; i < 100; ++i) uneven.emplace_back(i);
    const StableVector<Tracked> copy = uneven;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(copy[static_cast<std::size_t>(i)].value, i);
    EXPECT_EQ(Tracked::live, 202);
    uneven.clear();
    EXPECT_EQ(Tracked::live, 102);
  }
  // Leaving the scope destroys every remaining instance.
  EXPECT_EQ(Tracked::live, 0);
}

// Notes the order in which elements are destroyed.
struct Logged {
  // While null, destructors record nothing, so only the destruction done by clear is captured.
  static inline std::vector<int>* log = nullptr;
  int value;

  explicit Logged(int v) : value(v) {}
  // With copies deleted, elements can only be built in place through emplace_back.
  Logged(const Logged&) = delete;
  Logged& operator=(const Logged&) = delete;
  ~Logged() {
    if (log != nullptr) log->push_back(value);
  }
};

TEST(StableVector, ClearDestroysLastToFirstAcrossEveryChunk) {
  struct Case {
    const char* name;
    std::size_t reserved;  // room reserved before the appends
    int count;
  };
  // 4 + 8 + 16 = 28 fills exactly three chunks. 600000 appends run through many chunks.
  const Case cases[] = {
      {"one chunk, part used", 64, 5},
      {"reserved, then grown past it", 10, 100},
      {"ending on the last slot of a chunk", 0, 4 + 8 + 16},
      {"grown by appends into many chunks", 0, 600'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StableVector<Logged> list;
    if (c.reserved != 0) list.reserve(c.reserved);
    for (int i = 0; i < c.count; ++i) list.emplace_back(i);
    std::vector<int> log;
    Logged::log = &log;
    list.clear();
    Logged::log = nullptr;
    std::vector<int> expected(static_cast<std::size_t>(c.count));
    // Filling through reverse iterators gives count - 1 down to 0, the order clear must follow.
    std::iota(expected.rbegin(), expected.rend(), 0);
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(list.empty());
  }
}

}  // namespace
}  // namespace vorn::support

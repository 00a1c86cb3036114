#include "vorn/support/stable_vector.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vorn::support {
namespace {

// Far past the first chunks and across several of the fixed-size ones (16,384 ints each).
constexpr int kMany = 40'000;

TEST(StableVector, AppendsNeverMoveAnElementAndIndexingFindsEachOne) {
  StableVector<int> list;
  std::vector<const int*> addresses;
  for (int i = 0; i < kMany; ++i) {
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
  EXPECT_EQ(list.end() - list.begin(), kMany);
  EXPECT_EQ(*(list.begin() + 20'000), 20'000);
  EXPECT_EQ(list.at(kMany - 1), kMany - 1);
  EXPECT_THROW((void)list.at(kMany), std::out_of_range);
}

TEST(StableVector, ReservedRoomIsUsedWithoutAllocating) {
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
  copy[1] = "changed";
  EXPECT_NE(copy, original);
  EXPECT_EQ(original[1], "y");
  copy.pop_back();
  EXPECT_NE(copy, original);  // a prefix is not equal

  StableVector<std::string> moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_EQ(moved, (StableVector<std::string>{"x", "changed"}));

  StableVector<std::string>& alias = moved;
  moved = alias;
  moved = std::move(alias);
  EXPECT_EQ(moved, (StableVector<std::string>{"x", "changed"}));
  moved = std::vector<std::string>{"v"};
  EXPECT_EQ(moved, (std::vector<std::string>{"v"}));
  EXPECT_NE(moved, (std::vector<std::string>{"v", "w"}));
}

TEST(StableVector, InsertsOutOfOrder) {
  StableVector<int> list{1, 3, 4};
  const auto at = list.insert(list.begin() + 1, 2);
  EXPECT_EQ(*at, 2);
  list.insert(list.begin(), 0);
  list.insert(list.end(), 5);
  EXPECT_EQ(list, (StableVector<int>{0, 1, 2, 3, 4, 5}));
}

// Past 16 MiB of elements a list takes its chunks in slabs aligned to a huge page; elements must
// land, stay and copy exactly as in the ordinary chunks before them.
TEST(StableVector, AVeryLongListKeepsEveryElementAcrossItsSlabs) {
  constexpr std::size_t kLong = 3'000'000;          // 24 MB of 8-byte elements
  constexpr std::size_t kFirstInASlab = 2'105'340;  // the ramp's 8,188, then 256 chunks of 8,192
  StableVector<std::uint64_t> list;
  const std::uint64_t* before_slabs = nullptr;
  for (std::size_t i = 0; i < kLong; ++i) {
    list.push_back(i * 3);
    if (i == kFirstInASlab - 1) before_slabs = &list.back();
  }
  EXPECT_EQ(&list[kFirstInASlab - 1], before_slabs);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&list[kFirstInASlab]) % (std::uintptr_t{2} << 20), 0u);
  for (std::size_t i = 0; i < kLong; i += 997) ASSERT_EQ(list[i], i * 3) << i;
  EXPECT_EQ(list.back(), (kLong - 1) * 3);

  StableVector<std::uint64_t> copy = list;
  EXPECT_EQ(copy, list);
  copy[kLong - 2] = 1;
  EXPECT_NE(copy, list);
  copy.reserve_more(kLong);  // a whole number of slabs more, released with the list
  EXPECT_GE(copy.capacity(), 2 * kLong);
}

// Counts the live instances, and throws on the copy that the test arms.
struct Tracked {
  static inline int live = 0;
  static inline int copies_before_throw = -1;
  int value;

  explicit Tracked(int v) : value(v) { ++live; }
  Tracked(const Tracked& other) : value(other.value) {
    if (copies_before_throw == 0) throw std::runtime_error("copy refused");
    if (copies_before_throw > 0) --copies_before_throw;
    ++live;
  }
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
    EXPECT_THROW(StableVector<Tracked>{list}, std::runtime_error);
    Tracked::copies_before_throw = -1;
    EXPECT_EQ(Tracked::live, 100);

    StableVector<Tracked> target{Tracked(7)};
    Tracked::copies_before_throw = 10;
    EXPECT_THROW(target = list, std::runtime_error);
    Tracked::copies_before_throw = -1;
    EXPECT_EQ(target, (StableVector<Tracked>{Tracked(7)}));

    list.clear();
    EXPECT_EQ(Tracked::live, 1);
    list.emplace_back(3);  // a cleared list is reused
    EXPECT_EQ(list.front().value, 3);
  }
  EXPECT_EQ(Tracked::live, 0);
}

}  // namespace
}  // namespace vorn::support

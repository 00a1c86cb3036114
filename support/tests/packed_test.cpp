#include "vorn/support/packed.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace vorn::support {
namespace {

// A count that needs all 64 bits survives the trip in and out, prints as the plain number, and
// steps across the 32-bit boundary and around the ends exactly as a std::size_t does.
TEST(PackedSize, HoldsTheFullRangeAndStepsAsAPlainCount) {
  struct Row {
    std::size_t value;
    const char* text;
    std::size_t plus_one;
    std::size_t minus_one;
  };
  constexpr std::size_t kMax = 18'446'744'073'709'551'615u;
  const Row rows[] = {
      {0, "0", 1, kMax},
      {4'294'967'295u, "4294967295", 4'294'967'296u, 4'294'967'294u},
      {4'294'967'296u, "4294967296", 4'294'967'297u, 4'294'967'295u},
      {kMax, "18446744073709551615", 0, kMax - 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    PackedSize count = row.value;
    EXPECT_EQ(count, row.value);
    EXPECT_EQ(std::size_t{count} + 0, row.value);
    std::ostringstream out;
    out << count;
    EXPECT_EQ(out.str(), row.text);

    PackedSize up = count;
    EXPECT_EQ(up++, row.value);
    EXPECT_EQ(up, row.plus_one);
    PackedSize down = count;
    --down;
    EXPECT_EQ(down, row.minus_one);
    down += 1;
    EXPECT_EQ(down, row.value);
    down -= 2;
    EXPECT_EQ(down + 1, row.minus_one);
  }
}

TEST(PackedSize, ComparesAndOrdersWithCountsAndPlainNumbers) {
  const PackedSize small = 4'294'967'295u;
  const PackedSize large = 4'294'967'296u;  // differs only in the high half's lowest bit
  EXPECT_NE(small, large);
  EXPECT_LT(small, large);
  EXPECT_GT(large, std::size_t{4'294'967'295u});
  EXPECT_EQ(large - small, 1u);
  EXPECT_EQ(small + large, std::size_t{8'589'934'591u});
}

// Pointers held at a 4-byte offset inside a record read back whole.
TEST(PackedPointer, ReadsBackWhatWasStoredAtAFourByteOffset) {
  struct Record {
    std::uint32_t before;
    PackedPointer<int> pointer;
  };
  static_assert(sizeof(Record) == 12 && alignof(Record) == 4);
  int a = 1;
  int b = 2;
  Record record{7, PackedPointer<int>(&a)};
  EXPECT_EQ(record.pointer.get(), &a);
  EXPECT_EQ(record.pointer.exchange(&b), &a);
  EXPECT_EQ(record.pointer.get(), &b);
  record.pointer.set(nullptr);
  EXPECT_EQ(record.pointer.get(), nullptr);
  EXPECT_EQ(record.before, 7u);
}

}  // namespace
}  // namespace vorn::support

/*
 * Tests TileCode, which builds a tile's code one 32-bit word at a time. Each emitting method
 * either appends the exact words of one instruction sequence or fails with a Schedule error and
 * appends nothing. Other tests cover address, which adds the code so far to a base and refuses to
 * wrap. They also cover replace, which patches one existing word such as a placeholder branch, and
 * growth past a reserve. Listings pair each word with its disassembly, so failures read as code.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tile_code.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen {
namespace {

using detail::Status;
using detail::TileCode;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::invalid;
using ::testing::IsEmpty;
using testing::Listing;
using testing::Lists;
using testing::schedule;
using vorn::testing::FailsWith;
using vorn::testing::IsOk;
using vorn::testing::IsOkAndHolds;

// One operation on an empty buffer: the words it must append, or the error it must fail with
// (having appended nothing).
struct AppendCase {
  const char* name;
  // Runs one method on a fresh TileCode and returns its status.
  std::function<Status(TileCode&)> operation;
  Listing words;
  // Absent means the operation must succeed.
  std::optional<CodegenError> error = std::nullopt;
};

// setzi fits in one word up to 0xFFFFF; larger values take three: the upper bits, a shift left by
// 12, and an add of the low 12 bits, kept even when it is 0. For example, 0x12345678 becomes
// 0x12345, shifted, plus 0x678 (1656); registers stop at r15.
TEST(TileCode, AppendsExactWordsOrNothing) {
  const AppendCase cases[] = {
      {"setzi small", [](TileCode& c) { return c.setzi(4, 0x52000); }, {{0x19452000, "setzi r4, 0x52000"}}},
      {"setzi largest single word",
       [](TileCode& c) { return c.setzi(2, 0xFFFFF); },
       {{0x192FFFFF, "setzi r2, 0xfffff"}}},
      {"setzi smallest three words keeps the add of 0",
       [](TileCode& c) { return c.setzi(2, 0x100000); },
       {
           {0x19200100, "setzi r2, 0x100"},
           {0x4222A00C, "shl r2, r2, 12"},
           {0x22220000, "add r2, r2, 0"},
       }},
      {"setzi 0x12345678",
       [](TileCode& c) { return c.setzi(3, 0x12345678); },
       {
           {0x19312345, "setzi r3, 0x12345"},
           {0x4233A00C, "shl r3, r3, 12"},
           {0x22330678, "add r3, r3, 1656"},
       }},
      {"setzi 0xFFFFFFFF r15",
       [](TileCode& c) { return c.setzi(15, 0xFFFFFFFF); },
       {
           {0x19FFFFFF, "setzi r15, 0xfffff"},
           {0x42FFA00C, "shl r15, r15, 12"},
           {0x22FF0FFF, "add r15, r15, 4095"},
       }},
      {"setzi r16 small", [](TileCode& c) { return c.setzi(16, 0); }, {}, schedule("setzi operand")},
      {"setzi r16 large", [](TileCode& c) { return c.setzi(16, 0x100000); }, {}, schedule("setzi operand")},
      {"jump near",
       [](TileCode& c) { return c.jump(0x52000); },
       {
           {0x19052000, "setzi r0, 0x52000"},
           {0x43000000, "br r0"},
       }},
      {"jump to the last address",
       [](TileCode& c) { return c.jump(0xFFFFFFFF); },
       {
           {0x190FFFFF, "setzi r0, 0xfffff"},
           {0x4200A00C, "shl r0, r0, 12"},
           {0x22000FFF, "add r0, r0, 4095"},
           {0x43000000, "br r0"},
       }},
      {"call", [](TileCode& c) { return c.call(0x50010, 10); }, {{0x18A14004, "call 0x50010, r10"}}},
      {"call last target", [](TileCode& c) { return c.call(0x1FFFFC, 15); }, {{0x18F7FFFF, "call 0x1ffffc, r15"}}},
      {"call unaligned", [](TileCode& c) { return c.call(0x50012, 10); }, {}, schedule("call operand")},
      {"call out of reach", [](TileCode& c) { return c.call(0x200000, 10); }, {}, schedule("call operand")},
      {"call r16", [](TileCode& c) { return c.call(0, 16); }, {}, schedule("call operand")},
      {"brz placeholder", [](TileCode& c) { return c.brz(0, 0); }, {{0x13000000, "brz r0, 0x0"}}},
      {"brz out of reach", [](TileCode& c) { return c.brz(0, 0x200000); }, {}, schedule("brz operand")},
      {"ld32", [](TileCode& c) { return c.ld32(0, 11, 15, 0); }, {{0x01B0F000, "ld32 r0, r11, r15, 0"}}},
      {"ld32 offset too wide", [](TileCode& c) { return c.ld32(0, 11, 15, 0x1000); }, {}, schedule("ld32 operand")},
      {"st32", [](TileCode& c) { return c.st32(0, 11, 15, 0); }, {{0x4FB0F000, "st32 r0, r11, r15, 0"}}},
      {"st32 r16", [](TileCode& c) { return c.st32(16, 11, 15, 0); }, {}, schedule("st32 operand")},
      {"add", [](TileCode& c) { return c.add_immediate(11, 11, -8); }, {{0x22BBFFF8, "add r11, r11, -8"}}},
      {"add immediate too small",
       [](TileCode& c) { return c.add_immediate(0, 0, -32769); },
       {},
       schedule("add immediate operand")},
      {"put", [](TileCode& c) { return c.put_special(0xA7, 15); }, {{0x43F080A7, "put 0xa7, r15"}}},
      {"put r16", [](TileCode& c) { return c.put_special(0xA7, 16); }, {}, schedule("put source register")},
      {"instruction no encoder makes",
       [](TileCode& c) {
         // instruction appends a raw word unchecked, even one no encoding method produces.
         c.instruction(0xFFFFFFFF);
         return Status{};
       },
       {{0xFFFFFFFF, ".word 0xffffffff"}}},
  };
  // expect_outcome checks the status against the optional error, and words() then shows nothing
  // was appended on failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TileCode code;
    testing::expect_outcome(c.operation(code), c.error);
    EXPECT_THAT(code.words(), Lists(c.words));
  }
}

// address(base) is base plus 4 per word so far and fails rather than wrap: with 3 words,
// 0xFFFFFFF0 gives 0xFFFFFFFC, but 0xFFFFFFF4 would reach 0x100000000.
TEST(TileCode, AddressCountsWordsFromTheBaseAndNeverWraps) {
  TileCode code;
  EXPECT_THAT(code.address(0x52000), IsOkAndHolds(0x52000u));
  EXPECT_THAT(code.address(0xFFFFFFFC), IsOkAndHolds(0xFFFFFFFCu));
  for (int i = 0; i < 3; ++i) code.instruction(0);
  EXPECT_THAT(code.address(0x52000), IsOkAndHolds(0x5200Cu));
  EXPECT_THAT(code.address(0xFFFFFFF0), IsOkAndHolds(0xFFFFFFFCu));
  EXPECT_THAT(code.address(0xFFFFFFF4), FailsWith(invalid("generated code address overflow")));
  EXPECT_THAT(code.address(0xFFFFFFFF), FailsWith(invalid("generated code address overflow")));
}

TEST(TileCode, ReplaceOverwritesOneWordAndTheImageIsLittleEndian) {
  TileCode code;
  code.instruction(0x41800003);
  ASSERT_THAT(code.brz(0, 0), IsOk());
  code.instruction(0x43000000);
  // Patches the brz placeholder at index 1; the listing then shows it branching to 0x52030.
  EXPECT_THAT(code.replace(1, 0x1301480C), IsOk());
  EXPECT_THAT(code.words(), Lists(Listing{
                                {0x41800003, ".word 0x41800003"},
                                {0x1301480C, "brz r0, 0x52030"},
                                {0x43000000, "br r0"},
                            }));
  // take_bytes consumes the buffer and writes each word least significant byte first, so
  // 0x41800003 becomes 03 00 80 41.
  EXPECT_THAT(std::move(code).take_bytes(),
              ElementsAre(0x03, 0x00, 0x80, 0x41, 0x0C, 0x48, 0x01, 0x13, 0x00, 0x00, 0x00, 0x43));
}

// The last word is the edge: the index past it, an index whose byte offset wraps to 0, and room
// that reserve() made but no word fills all name no word.
TEST(TileCode, ReplaceOfAnIndexThatNamesNoWordFailsAndChangesNothing) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const CodegenError past_end = invalid("replaced word is past the generated code");
  TileCode code;
  // reserve adds room but no words, so index 0 still names nothing.
  code.reserve(8);
  EXPECT_THAT(code.replace(0, 0xDEADBEEF), FailsWith(past_end));
  EXPECT_THAT(code.words(), IsEmpty());

  code.instruction(0x41800003);
  code.instruction(0x43000000);
  EXPECT_THAT(code.replace(1, 0x13000000), IsOk());
  // With a 64-bit size_t, kMax / 4 + 1 is 2^62, and times 4 its byte offset wraps to 0.
  for (const std::size_t index : {std::size_t{2}, std::size_t{3}, kMax / 4 + 1, kMax}) {
    SCOPED_TRACE(index);
    EXPECT_THAT(code.replace(index, 0xDEADBEEF), FailsWith(past_end));
  }
  EXPECT_THAT(code.words(), Lists(Listing{
                                {0x41800003, ".word 0x41800003"},
                                {0x13000000, "brz r0, 0x0"},
                            }));
}

// Starting from a reserve of 3, 5000 appends force repeated growth; every word must survive in
// order, and both the next address and the byte count are 4 × 5000 = 20000.
TEST(TileCode, KeepsEveryWordAcrossRegrowth) {
  TileCode code;
  code.reserve(3);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    code.instruction(i * 0x01010101u);
    expected.push_back(i * 0x01010101u);
  }
  EXPECT_THAT(code.words(), ElementsAreArray(expected));
  EXPECT_THAT(code.address(0), IsOkAndHolds(20000u));
  EXPECT_EQ(std::move(code).take_bytes().size(), 20000u);
}

}  // namespace
}  // namespace vorn_codegen

/*
 * Tests assemble on single lines, whole texts, malformed input and a round trip through decode.
 * Accepted lines are checked against exact words, and rejections against the full ParseError,
 * including its 1-based line and column. The round trip decodes random and edge-case words, prints
 * them with to_string and expects assemble to give back the same word. This keeps text output and
 * input in step with kInstructionRows.
 */
#include "vorn/exchange/assemble.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/exchange.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_exchange {
namespace {

using vorn::support::ParseError;
using vorn::testing::FailsWith;
using vorn::testing::IsOkAndHolds;
using Words = std::vector<std::uint32_t>;

// One input line and the single word it must assemble to.
struct LineCase {
  std::string text;
  std::uint32_t word;
};

TEST(Assemble, ReadsEveryMnemonicUpToItsFieldEdges) {
  // Decimal and hex are both read: 458752 and 0x70000 give the same word, and -0 reads as zero.
  // The last case shows that tabs, extra spaces, a space before a comma and a trailing # comment
  // are skipped.
  const LineCase cases[] = {
      {"ld32 r0, r0, r0, 4095", 0x01000FFF},
      {"ld32 r1, r2, r3, 4", 0x01213004},
      {"brz r15, 0x1ffffc", 0x13F7FFFF},
      {"brz r0, 0x52030", 0x1301480C},
      {"call 0x51000, r10", 0x18A14400},
      {"call 0, r0", 0x18000000},
      {"setzi r0, 0xfffff", 0x190FFFFF},
      {"setzi r2, 458752", 0x19270000},
      {"add r0, r0, -32768", 0x22008000},
      {"add r0, r0, 32767", 0x22007FFF},
      {"add r11, r11, -8", 0x22BBFFF8},
      {"add r1, r2, -0", 0x22210000},
      {"shl r1, r2, 4095", 0x4221AFFF},
      {"shl r3, r3, 0xc", 0x4233A00C},
      {"br r15", 0x43F00000},
      {"put 0xff, r0", 0x430080FF},
      {"put 167, r15", 0x43F080A7},
      {"st32 r1, r2, r3, 0xfff", 0x4F213FFF},
      {"st32 r0, r11, r15, 0", 0x4FB0F000},
      {".word 0xffffffff", 0xFFFFFFFF},
      {".word 0", 0x00000000},
      {"\tsetzi  r2 ,0x70000   # after the operands", 0x19270000},
  };
  // SCOPED_TRACE names the failing line in any failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(assemble(c.text), IsOkAndHolds(Words{c.word}));
  }
}

TEST(Assemble, ReadsLinesInOrderSkippingBlanksCommentsAndTheVersion) {
  // Covers a comment after the header, CRLF endings, a blank line holding only spaces and text
  // without a final newline; empty text and a header alone both give no words.
  EXPECT_THAT(assemble("vorn.asm 1 # version\n\n# a comment\nbr r0\r\n   \n.word 0x41800003"),
              IsOkAndHolds(Words{0x43000000, 0x41800003}));
  EXPECT_THAT(assemble("br r0\nbr r1\n"), IsOkAndHolds(Words{0x43000000, 0x43100000}));
  EXPECT_THAT(assemble(""), IsOkAndHolds(Words{}));
  EXPECT_THAT(assemble("vorn.asm 1\n"), IsOkAndHolds(Words{}));
}

struct MalformedCase {
  std::string text;
  ParseError error;
};

TEST(Assemble, RejectsMalformedTextAtTheFault) {
  const MalformedCase cases[] = {
      // Operands that read well but do not fit: the encoder's message, at the mnemonic.
      {"setzi r16, 0x1", {1, 1, R"(does not encode: Schedule("setzi operand"))"}},
      {"setzi r0, 0x100000", {1, 1, R"(does not encode: Schedule("setzi operand"))"}},
      {"br r0\n  brz r0, 0x52032", {2, 3, R"(does not encode: Schedule("brz operand"))"}},
      {"call 0x200000, r0", {1, 1, R"(does not encode: Schedule("call operand"))"}},
      {"add r0, r0, 32768", {1, 1, R"(does not encode: Schedule("add immediate operand"))"}},
      {"add r16, r0, -32769", {1, 1, R"(does not encode: Schedule("add immediate operand"))"}},
      {"add r16, r0, 1", {1, 1, R"(does not encode: Schedule("add register operand"))"}},
      {"shl r0, r0, 4096", {1, 1, R"(does not encode: Schedule("shift-left operand"))"}},
      {"put 0xa7, r16", {1, 1, R"(does not encode: Schedule("put source register"))"}},
      {"ld32 r0, r0, r0, 4096", {1, 1, R"(does not encode: Schedule("ld32 operand"))"}},
      {"st32 r0, r0, r255, 0", {1, 1, R"(does not encode: Schedule("st32 operand"))"}},
      {"br r99", {1, 1, R"(does not encode: Schedule("branch register"))"}},
      // Numbers wider than the instruction's member for them.
      {"put 0x100, r0", {1, 5, "a number of at most 255, found '0x100'"}},
      {"ld32 r0, r0, r0, 65536", {1, 18, "a number of at most 65535, found '65536'"}},
      {"br r256", {1, 4, "a register of at most r255, found 'r256'"}},
      {"br r99999999999999999999999", {1, 4, "a register of at most r255, found 'r99999999999999999999999'"}},
      {"add r0, r0, -2147483649", {1, 13, "a number from -2147483648 to 2147483647, found '-2147483649'"}},
      {"setzi r0, 0x100000000", {1, 11, "a number of at most 4294967295, found '0x100000000'"}},
      {".word 0x100000000", {1, 7, "a word of at most 4294967295, found '0x100000000'"}},
      // Syntax.
      {"br x1", {1, 4, "expected a register, found 'x1'"}},
      {"br r", {1, 4, "expected a register, found 'r'"}},
      {"br r1x", {1, 4, "expected a register, found 'r1x'"}},
      {"br 1", {1, 4, "expected a register, found '1'"}},
      {"br r0, r1", {1, 6, "expected end of line after the operands, found ','"}},
      {"setzi r0 0x1", {1, 10, "expected ',' between operands, found '0x1'"}},
      {"setzi r0,", {1, 10, "expected a number, found end of input"}},
      {"setzi r0, -1", {1, 11, "expected a number, found '-'"}},
      {"brz r0\n", {1, 7, "expected ',' between operands, found end of line"}},
      {"mul r0", {1, 1, "unknown mnemonic 'mul'"}},
      {"BR r0", {1, 1, "unknown mnemonic 'BR'"}},
      {"br r0\n\n  jump r1", {3, 3, "unknown mnemonic 'jump'"}},
      {".wrd 0x1", {1, 1, "unknown directive '.wrd'"}},
      {".word 1 2", {1, 9, "expected end of line after the word, found '2'"}},
      {"vorn.asm 2\nbr r0", {1, 10, "unsupported format version 2, expected 1"}},
      {"vorn.asm 1 br r0", {1, 12, "expected end of line after the format version, found 'br'"}},
      {"br r0\nvorn.asm 1", {2, 1, "unknown mnemonic 'vorn.asm'"}},
      // A listing line is not input, and neither is a label after an address.
      {"00052000  19270000  setzi r2, 0x70000", {1, 1, "expected a mnemonic, found '00052000'"}},
      {"call 0x51000 <gemm>, r10", {1, 14, "expected ',' between operands, found '<'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(assemble(c.text), FailsWith(c.error));
  }
}

// Every word that decodes prints to text that assembles back to that word.
void expect_round_trip(std::uint32_t word) {
  const auto instruction = decode(word);
  if (!instruction) return;
  const std::string text = to_string(*instruction);
  EXPECT_THAT(assemble(text), IsOkAndHolds(Words{word})) << text;
}

TEST(Assemble, ReadsBackWhatEveryDecodedWordPrints) {
  // A fixed seed keeps the words, and so any failure, the same on every run.
  std::mt19937 random(20261212);
  std::size_t decoded = 0;
  for (int i = 0; i < 200000; ++i) {
    const auto word = static_cast<std::uint32_t>(random());
    // Counted so the check at the end can show that some random words did decode.
    decoded += decode(word).has_value() ? 1 : 0;
    expect_round_trip(word);
  }
  // Random operands under each row's fixed bits, which always decode, and each row's edges: every
  // field empty, every field full, and each field full alone.
  for (const InstructionRow& row : kInstructionRows) {
    SCOPED_TRACE(row.mnemonic);
    for (int i = 0; i < 2000; ++i) {
      // Random bits are kept only inside the row's fields, so the row's fixed bits stay intact.
      const std::uint32_t word = row.fixed | (static_cast<std::uint32_t>(random()) & row.operands());
      ASSERT_TRUE(decode(word).has_value()) << std::hex << word;
      expect_round_trip(word);
    }
    // Every field zero, then every field all ones.
    expect_round_trip(row.fixed);
    expect_round_trip(row.fixed | row.operands());
    for (std::size_t f = 0; f < row.field_count; ++f) {
      expect_round_trip(row.fixed | row.fields[f].mask());
      // The field's mask without its top bit: for a mask 0xF0 this is 0xF0 & 0x78 = 0x70.
      expect_round_trip(row.fixed | (row.fields[f].mask() & (row.fields[f].mask() >> 1)));
    }
  }
  EXPECT_GT(decoded, 0u) << "no random word decoded; the loop above proved nothing";
}

TEST(Assemble, ExampleFileHoldsTheTypicalProgram) {
  // Opened in binary mode so line endings reach assemble unchanged; the directory comes from
  // VORN_EXAMPLES_DIR.
  std::ifstream in(VORN_EXAMPLES_DIR "/formats/typical.s", std::ios::binary);
  ASSERT_TRUE(in) << "cannot open the example";
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The file's nine words, in order.
  EXPECT_THAT(assemble(text), IsOkAndHolds(Words{0x41800003, 0x18A18000, 0x19270000, 0x19371000, 0x19472000, 0x19500040,
                                                 0x18A14400, 0x19050004, 0x43000000}));
}

}  // namespace
}  // namespace vorn_exchange

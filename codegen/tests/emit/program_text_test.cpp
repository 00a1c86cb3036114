/*
 * Tests the text form of a ProgramFile, where print writes a file and parse reads it back. Most
 * cases check both directions so the two stay inverse. Golden tables pin the exact printed text: a
 * fixed line order and hexadecimal addresses and words. A hand-written example shows the looser
 * input parse accepts, and a table of malformed inputs pins the line, column and message of each
 * error. A seeded generator round-trips hundreds of random files, and the shipped example file is
 * parsed and emitted to a known word listing.
 */
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vorn/codegen/emit.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen {

// Failing comparisons show the file's text rather than its bytes.
void PrintTo(const ProgramFile& file, std::ostream* out) { *out << '\n' << print(file); }

namespace {

using testing::Lists;
using testing::row;
using testing::runtime_symbols;
using testing::words_of;
using vorn::support::ParseError;
using vorn::testing::FailsWith;
using vorn::testing::IsOkAndHolds;

// Every kind of line, a symbol name that needs escapes, both profile samples, an absent optional
// of each kind, and an empty list.
ProgramFile small_file() {
  // The symbol name holds a quote and a newline, so both escapes are printed; the exchange step
  // has only a before sample, the compute step only an after sample, inputs is the empty host list
  // and the outputs phase has no run table.
  return {
      .program = {3,
                  {ExchangeStep{0x60000, {0x40c00000, 0x1}, {0x80000, std::nullopt}},
                   ComputeStep{"k\"1\n", 0x70000, {0x71000}, {}, {std::nullopt, 0x80004}}}},
      .symbols = {{"k\"1\n", 0x51000}, {"vornkit_static_complete", 0x50004}},
      .host = {.initialize = {{0x90000, true, 0x91000}}, .inputs = {}, .outputs = {{0x92000, false, std::nullopt}}},
      .options = {.code_address = 0x52000, .invocations = 2, .initial_profile_address = 0x80008},
  };
}

// Printing writes every field, even at its default, except that absent optionals are dropped and
// an empty host list gives no line; the defaults case shows invocations defaulting to 1.
TEST(ProgramFileText, PrintsEveryFieldAndParsesBack) {
  struct Case {
    const char* name;
    ProgramFile file;
    const char* text;
  };
  // The edges case sets each field to its largest value, tile 65535 and 32-bit words of
  // 0xffffffff, with an empty symbol name; the rejection table probes one past these values.
  const Case cases[] = {
      {"every kind of line", small_file(),
       "vorn.program 1\n"
       "tile 3\n"
       "options code_address 0x52000 invocations 2 initial_profile_address 0x80008\n"
       "symbol \"k\\\"1\\n\" 0x51000\n"
       "symbol \"vornkit_static_complete\" 0x50004\n"
       "host initialize address 0x90000 active true run_table 0x91000\n"
       "host outputs address 0x92000 active false\n"
       "exchange address 0x60000 row [0x40c00000, 0x1] before 0x80000\n"
       "compute symbol \"k\\\"1\\n\" output_address 0x70000 input_addresses [0x71000] arguments [] after 0x80004\n"},
      {"defaults are written out",
       {},
       "vorn.program 1\n"
       "tile 0\n"
       "options code_address 0x0 invocations 1\n"},
      {"the edges of each field",
       {.program = {65535, {ExchangeStep{}, ComputeStep{}}},
        .symbols = {{"", 0xffffffff}},
        .options = {.code_address = 0xffffffff,
                    .invocations = 4294967295,
                    .initial_profile_address = 0,
                    .final_profile_address = 0xffffffff}},
       "vorn.program 1\n"
       "tile 65535\n"
       "options code_address 0xffffffff invocations 4294967295 initial_profile_address 0x0 final_profile_address "
       "0xffffffff\n"
       "symbol \"\" 0xffffffff\n"
       "exchange address 0x0 row []\n"
       "compute symbol \"\" output_address 0x0 input_addresses [] arguments []\n"},
  };
  // Each text must equal print's output and also parse back to the same file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(print(c.file), c.text);
    EXPECT_THAT(parse(c.text), IsOkAndHolds(c.file));
  }
}

// The stream overload appends to what the stream already holds and writes the same text as the
// string form.
TEST(ProgramFileText, StreamsTheSameText) {
  std::ostringstream out;
  out << "before\n";
  print(out, small_file());
  EXPECT_EQ(out.str(), "before\n" + print(small_file()));
}

// What a person may write: comments, blank lines, CRLF line ends, fields in any order, defaults
// left out, decimal addresses, lines of different kinds interleaved. Steps and each host list keep
// the order of their lines.
TEST(ProgramFileText, ReadsHandWrittenText) {
  const char* text =
      "vorn.program 1   # format version\n"
      "\n"
      "# a kernel call first, its fields reordered\n"
      "compute arguments [1, 2] symbol \"g\\u{1}\\t\" input_addresses [0x71000]\r\n"
      "host outputs active true address 0x93000\n"
      "symbol \"g\\u{1}\\t\" 331776\n"
      "exchange\n"
      "host outputs address 0x94000\n"
      "options invocations 4\n"
      "   tile 0x10   \n"
      "host initialize run_table 0x91000\n"
      "exchange after 0x80004 row [ 0x40C00000 ,0x2 ]\n"
      "# a comment on the last line, with no line end";
  // Fields a line leaves out take defaults: address 0, active false, no run table, no profile
  // samples; the compute line names no output_address, so it is 0, and the bare exchange line is a
  // default ExchangeStep.
  const ProgramFile expected{
      .program = {16,
                  {ComputeStep{"g\x01\t", 0, {0x71000}, {1, 2}}, ExchangeStep{},
                   ExchangeStep{0, {0x40c00000, 0x2}, {std::nullopt, 0x80004}}}},
      .symbols = {{"g\x01\t", 0x51000}},
      .host = {.initialize = {{0, false, 0x91000}}, .outputs = {{0x93000, true, std::nullopt}, {0x94000, false}}},
      .options = {.invocations = 4},
  };
  const auto parsed = parse(text);
  ASSERT_THAT(parsed, IsOkAndHolds(expected));
  // The reprint is canonical rather than a copy of the input: fixed line order, defaults written
  // out, and arguments 1 and 2 become 0x1 and 0x2.
  EXPECT_EQ(print(*parsed),
            "vorn.program 1\n"
            "tile 16\n"
            "options code_address 0x0 invocations 4\n"
            "symbol \"g\\u{1}\\t\" 0x51000\n"
            "host initialize address 0x0 active false run_table 0x91000\n"
            "host outputs address 0x93000 active true\n"
            "host outputs address 0x94000 active false\n"
            "compute symbol \"g\\u{1}\\t\" output_address 0x0 input_addresses [0x71000] arguments [0x1, 0x2]\n"
            "exchange address 0x0 row []\n"
            "exchange address 0x0 row [0x40c00000, 0x2] after 0x80004\n");
}

TEST(ProgramFileText, RejectsMalformedTextAtTheFault) {
  struct Case {
    const char* text;
    ParseError error;
  };
  const Case cases[] = {
      // The version line.
      {"", {1, 1, "expected 'vorn.program 1' on the first line, found end of input"}},
      {"# comment\nvorn.program 1\n", {1, 10, "expected 'vorn.program 1' on the first line, found end of line"}},
      {"vorn.graph 1\n", {1, 1, "expected 'vorn.program 1' on the first line, found 'vorn.graph'"}},
      {"vorn.program 2\n", {1, 14, "unsupported format version 2, expected 1"}},
      {"vorn.program\n", {1, 13, "expected a format version, found end of line"}},
      {"vorn.program 1 tile 3\n", {1, 16, "expected end of line after the format version, found 'tile'"}},
      // Line kinds, and the lines that may appear once.
      {"vorn.program 1\nsteps 3\n",
       {2, 1,
        "expected 'tile', 'options', 'symbol', 'host', 'exchange' or 'compute' at the start of a line, found 'steps'"}},
      {"vorn.program 1\ntile 1\n\n  tile 1\n", {4, 3, "second 'tile' line; the first is on line 2"}},
      {"vorn.program 1\noptions\noptions invocations 2\n", {3, 1, "second 'options' line; the first is on line 2"}},
      {"vorn.program 1\ntile 7 8\n", {2, 8, "expected end of line after the tile number, found '8'"}},
      // Numbers: the last value that fits is in the golden table, the first that does not is here.
      {"vorn.program 1\ntile 65536\n", {2, 6, "a tile number of at most 65535, found '65536'"}},
      {"vorn.program 1\noptions invocations 4294967296\n",
       {2, 21, "an invocation count of at most 4294967295, found '4294967296'"}},
      {"vorn.program 1\nexchange row [0x0, 0x100000000]\n",
       {2, 20, "a word of at most 4294967295, found '0x100000000'"}},
      {"vorn.program 1\noptions invocations -1\n", {2, 21, "expected an invocation count, found '-'"}},
      {"vorn.program 1\nexchange address 0x12g\n", {2, 18, "expected an address, found '0x12g'"}},
      {"vorn.program 1\nexchange address", {2, 17, "expected an address, found end of input"}},
      // Symbols.
      {"vorn.program 1\nsymbol \"a\" 0x1\nsymbol \"a\" 0x2\n", {3, 8, "symbol \"a\" named twice"}},
      {"vorn.program 1\nsymbol \"a\\n\" 0x1\nsymbol \"a\\u{a}\" 0x2\n", {3, 8, "symbol \"a\\n\" named twice"}},
      {"vorn.program 1\nsymbol gemm 0x1\n", {2, 8, "expected a symbol name, found 'gemm'"}},
      {"vorn.program 1\nsymbol \"gemm 0x1\n", {2, 8, "unterminated string"}},
      {"vorn.program 1\nsymbol \"a\\q\" 0x1\n", {2, 10, "unknown escape in string"}},
      {"vorn.program 1\nsymbol \"a\"\n", {2, 11, "expected a symbol address, found end of line"}},
      {"vorn.program 1\nsymbol \"a\" 0x100000000\n",
       {2, 12, "a symbol address of at most 4294967295, found '0x100000000'"}},
      // Fields.
      {"vorn.program 1\ncompute symbol \"g\" inputs [0x1]\n",
       {2, 20,
        "expected a compute field (symbol, output_address, input_addresses, arguments, before or after) or end of "
        "line, found 'inputs'"}},
      {"vorn.program 1\nexchange address 0x1 row [] address 0x2\n", {2, 29, "field 'address' given twice"}},
      {"vorn.program 1\nexchange, address 0x1\n",
       {2, 9, "expected an exchange field (address, row, before or after) or end of line, found ','"}},
      {"vorn.program 1\noptions tile 1\n",
       {2, 9,
        "expected an options field (code_address, invocations, initial_profile_address or final_profile_address) or "
        "end of line, found 'tile'"}},
      {"vorn.program 1\nhost input address 0x1\n",
       {2, 6, "expected 'initialize', 'inputs' or 'outputs' after 'host', found 'input'"}},
      {"vorn.program 1\nhost inputs active yes\n", {2, 20, "expected 'true' or 'false', found 'yes'"}},
      {"vorn.program 1\nhost inputs run\n",
       {2, 13, "expected a host phase field (address, active or run_table) or end of line, found 'run'"}},
      // Lists stay on one line.
      {"vorn.program 1\nexchange row 0x1\n", {2, 14, "expected '[' to open a list, found '0x1'"}},
      {"vorn.program 1\nexchange row [0x1 0x2]\n", {2, 19, "expected ',' or ']' after a list item, found '0x2'"}},
      {"vorn.program 1\ncompute arguments [0x1,]\n", {2, 24, "expected a word, found ']'"}},
      {"vorn.program 1\ncompute input_addresses [0x1,\n0x2]\n", {2, 30, "expected an address, found end of line"}},
  };
  // parse must stop at the first fault and report exactly this position and text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(parse(c.text), FailsWith(c.error));
  }
}

// Random files, seeded so that a failure replays: values at and between the edges of each field,
// rows and lists of any length (including ones emit() would reject), names made of the characters
// that need escapes or could end a token early.
class RandomFiles {
 public:
  // Draws up to 7 steps, up to 5 symbols and up to 3 entries per host phase; a repeated symbol
  // name overwrites the earlier one through insert_or_assign, so keys stay unique.
  ProgramFile next() {
    ProgramFile file;
    // below(65536) covers every tile value from 0 to 65535.
    file.program.tile = static_cast<std::uint16_t>(below(65536));
    for (std::size_t n = below(8); n != 0; --n) {
      if (below(2) == 0) {
        file.program.steps.emplace_back(ExchangeStep{word(), words(12), profile()});
      } else {
        file.program.steps.emplace_back(ComputeStep{name(), word(), words(8), words(8), profile()});
      }
    }
    for (std::size_t n = below(6); n != 0; --n) file.symbols.insert_or_assign(name(), word());
    for (auto* phases : {&file.host.initialize, &file.host.inputs, &file.host.outputs}) {
      for (std::size_t n = below(4); n != 0; --n) phases->push_back({word(), below(2) == 0, optional()});
    }
    // Options take code_address, invocations, then both profile addresses in that order;
    // invocations may be 0, which the text form must still round-trip.
    file.options = {word(), word(), optional(), optional()};
    return file;
  }

 private:
  // Uniform in [0, bound); bound must be nonzero, since bound - 1 would then wrap to the full
  // 32-bit range.
  std::uint32_t below(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(engine_);
  }

  // A quarter each: 0, the maximum 0xffffffff, a small value under 0x100, or any 32-bit value, so
  // the edges appear far more often than uniform draws would give.
  std::uint32_t word() {
    switch (below(4)) {
      case 0:
        return 0;
      case 1:
        return 0xffffffff;
      case 2:
        return below(0x100);
      default:
        return static_cast<std::uint32_t>(engine_());
    }
  }

  // Absent half the time.
  std::optional<std::uint32_t> optional() { return below(2) == 0 ? std::nullopt : std::optional(word()); }

  StepProfile profile() { return {optional(), optional()}; }

  // The length runs from 0 to most inclusive, hence most + 1.
  std::vector<std::uint32_t> words(std::uint32_t most) {
    std::vector<std::uint32_t> out(below(most + 1));
    for (auto& w : out) w = word();
    return out;
  }

  // Draws up to 9 bytes singly from letters, digits, space, quote, backslash, comment and list
  // punctuation, control bytes and bytes above 0x7f; sizeof counts the terminating NUL, so a NUL
  // byte can be drawn too.
  std::string name() {
    static constexpr char kCharacters[] = "gemm_.09 \"\\#[],\n\r\t\x01\x1f\x7f\xc3\xa9";
    std::string out;
    for (std::size_t n = below(10); n != 0; --n) out.push_back(kCharacters[below(sizeof kCharacters)]);
    return out;
  }

  // The engine state carries across next() calls, so each call gives a new file but the whole
  // sequence repeats on every run.
  std::mt19937 engine_{20261212};
};

// For each random file, parse(print(f)) must equal f, and printing the parsed file must reproduce
// the text byte for byte.
TEST(ProgramFileText, RoundTripsRandomFiles) {
  RandomFiles random;
  for (int i = 0; i < 300; ++i) {
    const ProgramFile file = random.next();
    const std::string text = print(file);
    // The trace shows the printed text, so a failure names the input that caused it.
    SCOPED_TRACE(text);
    const auto parsed = parse(text);
    ASSERT_THAT(parsed, IsOkAndHolds(file));
    EXPECT_EQ(print(*parsed), text);
  }
}

// Binary mode passes CRLF and other bytes to parse unchanged; a failed open records a test failure
// and yields an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The example file holds the program of examples/emit_typical.cpp and emits its image word for word.
TEST(ProgramFileText, ExampleFileEmitsTheTypicalImage) {
  // VORN_EXAMPLES_DIR is joined by string-literal concatenation, so it must expand to a string
  // literal.
  const auto file = parse(read_file(VORN_EXAMPLES_DIR "/formats/typical.program"));
  ASSERT_THAT(file, IsOkAndHolds(ProgramFile{
                        .program = {7,
                                    {ExchangeStep{0x60000, row(0x40c00000)},
                                     ComputeStep{"gemm", 0x70000, {0x71000, 0x72000}, {0x40}}}},
                        .symbols = runtime_symbols(),
                        .options = {.code_address = 0x52000},
                    }));

  // The file names no host phases, so emit gets empty host lists.
  const auto generated = emit(file->program, file->symbols, file->host, file->options);
  ASSERT_TRUE(generated.has_value()) << to_string(generated.error());
  // Nine words: a leading word, the call for the exchange row, setzi of the compute output and two
  // inputs into r2 to r4 and the argument into r5, the kernel call at 0x51000, and a final jump to
  // 0x50004.
  EXPECT_THAT(words_of(generated->bytes), Lists(testing::Listing{
                                              {0x41800003, ".word 0x41800003"},
                                              {0x18A18000, "call 0x60000, r10"},
                                              {0x19270000, "setzi r2, 0x70000"},
                                              {0x19371000, "setzi r3, 0x71000"},
                                              {0x19472000, "setzi r4, 0x72000"},
                                              {0x19500040, "setzi r5, 0x40"},
                                              {0x18A14400, "call 0x51000, r10"},
                                              {0x19050004, "setzi r0, 0x50004"},
                                              {0x43000000, "br r0"},
                                          }));
  // exchange_rows repeats the exchange step's address and the row that row(0x40c00000) built.
  EXPECT_EQ(generated->exchange_rows,
            (std::vector<PlacedExchangeRow>{{0x60000, {0x40c00000, 0, 0, 0, 0, 0, 0, 0, 0}}}));
}

}  // namespace
}  // namespace vorn_codegen

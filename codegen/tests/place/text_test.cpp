// The placement text: a hand-made placement printed as written out, read back equal, and a table
// of malformed texts each failing at its fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "fixtures.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::place {
namespace {

using vorn::support::ParseError;
using vorn::testing::FailsWith;
using vorn::testing::IsOk;
using vorn::testing::IsOkAndHolds;

// Every field away from its default, the widest numbers, a rank-0 box, an iterated instance,
// a tile with no steps and steps with profiles.
Placement hand_made() {
  // The largest 64-bit value fills byte counts, offsets, a last step and a report, so the widest
  // numbers are printed in both decimal and hex.
  constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
  Placement placement;
  TilePlacement first;
  first.program.tile = 0;
  // The profile has its first field set and its second empty; only the first is printed, as
  // "before 0x80000".
  first.program.steps.emplace_back(ExchangeStep{0x20000, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x80000, std::nullopt}});
  // With an empty profile the compute line ends after its arguments, and the argument 0x10 is
  // printed in hex.
  first.program.steps.emplace_back(ComputeStep{"vorn_add", 0x100000, {0x100000, 0x100040}, {0x10}, {}});
  first.buffers.push_back(
      Buffer{BufferKind::Shard, {mid::MidValueId{0}, {}}, ElementBox{{{0, 2}, {0, 8}}}, 1, 64, 0, 0, 1});
  // The largest value number and iteration, and the range 7..3 whose start lies past its end; the
  // text keeps it as written.
  first.buffers.push_back(Buffer{BufferKind::Gathered,
                                 {mid::MidValueId{4294967295u}, {0, 4294967295u}},
                                 ElementBox{{{7, 3}}},
                                 2,
                                 kMax64,
                                 kMax64,
                                 1,
                                 kMax64});
  // A rank-0 box prints as [] and a one-iteration instance as $2@[1].
  first.buffers.push_back(Buffer{BufferKind::Shard, {mid::MidValueId{2}, {1}}, ElementBox{}, 1, 16, 0x40, 0, 0});
  // Printed as peak, bound and gap; here peak 96 is bound 80 plus gap 16.
  first.report = {96, 80, 16};
  TilePlacement last;
  // The largest tile number, with no buffers or steps, prints as a tile line alone.
  last.program.tile = 65535;
  last.report = {kMax64, 0, kMax64};
  placement.tiles = {first, last};
  return placement;
}

// Within a tile, buffer lines come before step lines. Offsets, addresses and row words print in
// hex, while pieces, byte counts and steps print in decimal.
constexpr std::string_view kHandMadeText =
    "vorn.placement 1\n"
    "tile 0 peak 96 bound 80 gap 16\n"
    "  buffer Shard $0 [0..2, 0..8] pieces 1 bytes 64 offset 0x0 live 0 to 1\n"
    "  buffer Gathered $4294967295@[0, 4294967295] [7..3] pieces 2 bytes 18446744073709551615 offset "
    "0xffffffffffffffff live 1 to 18446744073709551615\n"
    "  buffer Shard $2@[1] [] pieces 1 bytes 16 offset 0x40 live 0 to 0\n"
    "  exchange address 0x20000 row [0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9] before 0x80000\n"
    "  compute symbol \"vorn_add\" output_address 0x100000 input_addresses [0x100000, 0x100040] arguments [0x10]\n"
    "tile 65535 peak 18446744073709551615 bound 0 gap 18446744073709551615\n";

// Printing must be exact and parsing must give back an equal placement; a header alone reads as an
// empty Placement.
TEST(PlacementText, PrintsEveryFieldAndReadsItBack) {
  EXPECT_EQ(print(hand_made()), kHandMadeText);
  EXPECT_THAT(parse_placement(kHandMadeText), IsOkAndHolds(hand_made()));
  EXPECT_THAT(parse_placement("vorn.placement 1\n"), IsOkAndHolds(Placement{}));
}

TEST(PlacementText, ReadsCommentsBlankLinesHexadecimalAndFreeIndentation) {
  // The same placement written loosely: a trailing comment and a comment line, a blank line, hex
  // where print writes decimal (tile 0x0, peak 0x60 = 96) and decimal where it writes hex (offset
  // 64 = 0x40, argument 16 = 0x10). It also has no indentation or six spaces, no space after a
  // comma, the exchange fields in another order and no final newline.
  const std::string text =
      "vorn.placement 1   # made by hand\n"
      "\n"
      "tile 0x0 peak 0x60 bound 80 gap 16\n"
      "buffer Shard $0 [0..2, 0..8] pieces 1 bytes 64 offset 0 live 0 to 1\n"
      "      buffer Gathered $0xffffffff@[0,0xffffffff] [7..3] pieces 2 bytes 0xffffffffffffffff offset "
      "0xffffffffffffffff live 1 to 0xffffffffffffffff\n"
      "  buffer Shard $2@[1] [] pieces 1 bytes 16 offset 64 live 0 to 0\n"
      "# the steps\n"
      "  exchange row [1, 2, 3, 4, 5, 6, 7, 8, 9] before 0x80000 address 0x20000\n"
      "  compute symbol \"vorn_add\" output_address 0x100000 input_addresses [0x100000, 0x100040] arguments [16]\n"
      "tile 65535 peak 18446744073709551615 bound 0 gap 18446744073709551615";
  EXPECT_THAT(parse_placement(text), IsOkAndHolds(hand_made()));
}

// The placements that place makes for the three fixture graphs must also print and parse back
// equal.
TEST(PlacementText, PlacementsOfTheFixturesRoundTrip) {
  const struct {
    const char* name;
    mid::MidGraph graph;
    std::uint16_t tiles;
  } cases[] = {
      {"gelu", testing::gelu_graph(), 2}, {"bias", testing::bias_graph(), 2}, {"loop", testing::loop_graph(3), 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = place(c.graph, PlacementConfig{c.tiles});
    ASSERT_THAT(placed, IsOk());
    const std::string text = print(*placed);
    EXPECT_THAT(parse_placement(text), IsOkAndHolds(*placed));
  }
}

// Each row pairs a text with the 1-based line and column of its expected error. "vorn.placement "
// is 15 characters, so version 2 is at column 16. "tile 0 peak 0 bound 0" is 21 characters, so the
// missing gap is reported at column 22, the end of the line.
TEST(PlacementText, MalformedTextsFailAtTheirFault) {
  struct Row {
    std::string text;
    ParseError expected;
  };
  const std::string v = "vorn.placement 1\n";
  const std::string tile = v + "tile 0 peak 0 bound 0 gap 0\n";
  const std::string step = "  compute symbol \"k\" output_address 0 input_addresses [0] arguments []\n";
  // The rows also fix the numeric limits: tile numbers fit 16 bits, value numbers, range ends and
  // addresses 32 bits, and byte counts 64 bits.
  const Row rows[] = {
      {"", {1, 1, "expected 'vorn.placement 1' on the first line, found end of input"}},
      {"vorn.program 1\n", {1, 1, "expected 'vorn.placement 1' on the first line, found 'vorn.program'"}},
      {"vorn.placement 2\n", {1, 16, "unsupported format version 2, expected 1"}},
      {"vorn.placement 1 tile\n", {1, 18, "expected end of line after the format version, found 'tile'"}},
      {v + "tiles 0\n",
       {2, 1, "expected 'tile', 'buffer', 'exchange' or 'compute' at the start of a line, found 'tiles'"}},
      {v + "buffer Shard $0 [] pieces 1 bytes 0 offset 0 live 0 to 0\n",
       {2, 1, "a 'buffer' line before the first 'tile' line"}},
      {v + step, {2, 3, "a 'compute' line before the first 'tile' line"}},
      {v + "tile 65536 peak 0 bound 0 gap 0\n", {2, 6, "a tile number of at most 65535, found '65536'"}},
      {v + "tile 0 peak 0 bound 0\n", {2, 22, "expected 'gap', found end of line"}},
      {v + "tile 0 peak 0 bound 0 gap 18446744073709551616\n",
       {2, 27, "a byte count of at most 18446744073709551615, found '18446744073709551616'"}},
      {v + "tile 0 peak 0 bound 0 gap 0 0\n", {2, 29, "expected end of line after the memory report, found '0'"}},
      {v + "tile -1 peak 0 bound 0 gap 0\n", {2, 6, "expected a tile number, found '-'"}},
      {tile + "buffer Shared $0 [] pieces 1 bytes 0 offset 0 live 0 to 0\n",
       {3, 8, "expected 'Shard' or 'Gathered' after 'buffer', found 'Shared'"}},
      {tile + "buffer Shard 0 [] pieces 1 bytes 0 offset 0 live 0 to 0\n",
       {3, 14, "expected '$' before a value number, found '0'"}},
      {tile + "buffer Shard $4294967296 [] pieces 1 bytes 0 offset 0 live 0 to 0\n",
       {3, 15, "a value number of at most 4294967295, found '4294967296'"}},
      {tile + "buffer Shard $0@[] [] pieces 1 bytes 0 offset 0 live 0 to 0\n",
       {3, 18, "an instance with '@' needs at least one iteration"}},
      {tile + "buffer Shard $0@[1 2] [] pieces 1 bytes 0 offset 0 live 0 to 0\n",
       {3, 20, "expected ',' or ']' after an iteration, found '2'"}},
      {tile + "buffer Shard $0 [0..2 pieces 1 bytes 0 offset 0 live 0 to 0\n",
       {3, 23, "expected ',' or ']' after a range, found 'pieces'"}},
      {tile + "buffer Shard $0 [0.2] pieces 1 bytes 0 offset 0 live 0 to 0\n",
       {3, 19, "expected '..' in a range, found '.2'"}},
      {tile + "buffer Shard $0 [0..4294967296] pieces 1 bytes 0 offset 0 live 0 to 0\n",
       {3, 21, "a range end of at most 4294967295, found '4294967296'"}},
      {tile + "buffer Shard $0 [] bytes 0 pieces 1 offset 0 live 0 to 0\n",
       {3, 20, "expected 'pieces', found 'bytes'"}},
      {tile + "buffer Shard $0 [] pieces 1 bytes 0 offset 0 live 0\n", {3, 52, "expected 'to', found end of line"}},
      {tile + "buffer Shard $0 [] pieces 1 bytes 0 offset 0 live 0 to 0 extra\n",
       {3, 58, "expected end of line after the live range, found 'extra'"}},
      {tile + step + "buffer Shard $0 [] pieces 1 bytes 0 offset 0 live 0 to 0\n",
       {4, 1, "a tile's buffer lines come before its steps"}},
      {tile + "  compute symbol \"k\" symbol \"k\"\n", {3, 22, "field 'symbol' given twice"}},
      {tile + "  exchange address 0x100000000\n", {3, 20, "an address of at most 4294967295, found '0x100000000'"}},
      {tile + "  compute symbol \"k\n", {3, 18, "unterminated string"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // FailsWith compares the line, the column and the message, and the trace shows which text
    // failed.
    EXPECT_THAT(parse_placement(r.text), FailsWith(r.expected));
  }
}

}  // namespace
}  // namespace vorn_codegen::place

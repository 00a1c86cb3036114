// The memory picture (its geometry on a hand-made tile, well-formed SVG with one rectangle per
// buffer over the corpus) and the lowered picture coloured by placement.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace vorn_codegen::place {
namespace {

using mid::MidValueId;
using ::testing::HasSubstr;
using ::testing::Not;

// What an XML reader demands of the text, enough to catch a broken picture: elements nest and
// close by name, attribute values are quoted, `&` starts an entity and `<` a tag, and there is
// exactly one root. Returns what is wrong, or nothing.
std::string xml_fault(std::string_view text) {
  std::vector<std::string_view> open;
  std::size_t roots = 0;
  std::size_t at = 0;
  if (text.starts_with("<?xml")) at = text.find("?>") + 2;
  while (at < text.size()) {
    if (text[at] == '&') {
      const std::size_t end = text.find(';', at);
      const std::string_view entity = text.substr(at, end - at + 1);
      if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;") return "bad entity";
      at = end + 1;
      continue;
    }
    if (text[at] != '<') {
      if (text[at] == '>') return "stray >";
      if (open.empty() && text[at] != '\n') return "text outside the root";
      ++at;
      continue;
    }
    // A tag: its name, then attributes name="value" until > or />.
    std::size_t end = at + 1;
    const bool closing = text[end] == '/';
    if (closing) ++end;
    const std::size_t name_end = text.find_first_of(" />", end);
    const std::string_view name = text.substr(end, name_end - end);
    if (name.empty()) return "tag without a name";
    end = name_end;
    bool self_closing = false;
    while (true) {
      while (end < text.size() && text[end] == ' ') ++end;
      if (end >= text.size()) return "unterminated tag";
      if (text[end] == '>') break;
      if (text.substr(end, 2) == "/>") {
        self_closing = true;
        ++end;
        break;
      }
      const std::size_t equals = text.find('=', end);
      if (equals == std::string_view::npos || text[equals + 1] != '"') return "unquoted attribute";
      const std::size_t value_end = text.find('"', equals + 2);
      const std::string_view value = text.substr(equals + 2, value_end - equals - 2);
      if (value.find_first_of("<>") != std::string_view::npos) return "< or > in an attribute";
      end = value_end + 1;
    }
    if (closing) {
      if (open.empty() || open.back() != name) return "closes " + std::string(name) + " out of order";
      open.pop_back();
    } else {
      if (open.empty()) ++roots;
      if (!self_closing) open.push_back(name);
    }
    at = end + 1;
  }
  if (!open.empty()) return "unclosed " + std::string(open.back());
  if (roots != 1) return "not one root";
  return "";
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(MemoryPicture, TheCheckerRejectsBrokenXml) {
  for (const char* broken : {"<svg><g></svg>", "<svg a=b/>", "<svg>a & b</svg>", "<svg/><svg/>"}) {
    EXPECT_NE(xml_fault(broken), "") << broken;
  }
  EXPECT_EQ(xml_fault("<?xml version=\"1.0\"?>\n<svg a=\"1\"><g/><t>x &amp; y</t></svg>\n"), "");
}

// Four steps, 140 pixels each from x = 90; 512 bytes over 320 pixels, offset 0 at y = 360.
TEST(MemoryPicture, BuffersAreRectanglesOverTheirStepsAndBytes) {
  TilePlacement tile;
  tile.program = TileProgram{3, std::vector<TileStep>(4, TileStep{ComputeStep{"vorn_gelu", 0, {}, {}}})};
  tile.buffers = {
      {BufferKind::Shard, {MidValueId(0), {}}, ElementBox{{{0, 4}, {0, 16}}}, 1, 256, 0, 0, 1},
      {BufferKind::Gathered, {MidValueId(2), {1}}, ElementBox{{{0, 8}, {0, 8}}}, 2, 256, 256, 2, 3},
  };
  tile.report = MemoryReport{512, 256, 256};
  const std::string svg = memory_svg(tile);
  EXPECT_EQ(xml_fault(svg), "");
  EXPECT_THAT(svg, HasSubstr(R"(<rect class="shard" x="90" y="200" width="280" height="160" fill="#4e79a7")"));
  EXPECT_THAT(svg, HasSubstr(R"(<rect class="gathered" x="370" y="40" width="280" height="160" fill="#f28e2b")"));
  EXPECT_THAT(svg, HasSubstr("<title>MidValueId(0) Shard, 256 bytes at 0x0, steps 0..1, elements [0..4, 0..16]"
                             "</title>"));
  EXPECT_THAT(svg, HasSubstr("<title>MidValueId(2)@[1] Gathered, 256 bytes at 0x100, steps 2..3, elements "
                             "[0..8, 0..8]</title>"));
  EXPECT_THAT(svg, HasSubstr(R"(<line class="peak" x1="90" y1="40" x2="650" y2="40")"));
  EXPECT_THAT(svg, HasSubstr(R"(<line class="bound" x1="90" y1="200" x2="650" y2="200")"));
  EXPECT_THAT(svg, HasSubstr(">tile 3: peak 512 bytes, bound 256, gap 256, 2 buffers over 4 steps</text>"));
  EXPECT_THAT(svg, HasSubstr(R"(width="820" height="410")"));
  // The offsets axis: 0 at the bottom, 512 at the top.
  EXPECT_THAT(svg, HasSubstr(R"(y="363" text-anchor="end">0</text>)"));
  EXPECT_THAT(svg, HasSubstr(R"(y="43" text-anchor="end">512</text>)"));
}

// A tile without steps or buffers still draws its frame; a buffer of one byte is one pixel high.
TEST(MemoryPicture, EmptyTilesAndTinyBuffersStillDraw) {
  TilePlacement empty;
  EXPECT_EQ(xml_fault(memory_svg(empty)), "");
  TilePlacement tiny;
  tiny.buffers = {{BufferKind::Shard, {MidValueId(0), {}}, ElementBox{{{0, 1}}}, 1, 1, 1 << 20, 0, 0}};
  tiny.report = MemoryReport{(1 << 20) + 1, 1, 1 << 20};
  const std::string svg = memory_svg(tiny);
  EXPECT_EQ(xml_fault(svg), "");
  EXPECT_THAT(svg, HasSubstr(R"(<rect class="shard" x="90" y="40" width="560" height="1")"));
}

TEST(MemoryPicture, EveryTileOfTheCorpusIsWellFormedWithOneRectanglePerBuffer) {
  for (const testing::Case& c : testing::corpus()) {
    SCOPED_TRACE(c.name);
    const auto placed = place(c.graph, PlacementConfig{c.tiles});
    ASSERT_TRUE(placed.has_value());
    std::size_t buffers = 0;
    for (const TilePlacement& tile : placed->tiles) {
      const std::string svg = memory_svg(tile);
      ASSERT_EQ(xml_fault(svg), "") << "tile " << tile.program.tile;
      EXPECT_EQ(count(svg, "<rect class=\"shard\"") + count(svg, "<rect class=\"gathered\""), tile.buffers.size());
      buffers += tile.buffers.size();
    }
    const std::string all = memory_svg(*placed);
    ASSERT_EQ(xml_fault(all), "");
    EXPECT_EQ(count(all, "<g class=\"tile\""), placed->tiles.size());
    EXPECT_EQ(count(all, "<rect class=\"shard\"") + count(all, "<rect class=\"gathered\""), buffers);
  }
}

// The bias graph on two tiles: x, b and the sum are all Rows over tiles 0 and 1, one colour.
TEST(PlacedDot, ValuesTakeTheColourOfTheirGroupWithALegend) {
  const mid::MidGraph graph = testing::bias_graph();
  const auto placed = place(graph, PlacementConfig{2});
  ASSERT_TRUE(placed.has_value());
  const std::string dot = to_dot(graph, *placed);
  EXPECT_THAT(dot, HasSubstr(R"x(in0 [shape=invhouse, label="host_input \"x\"\n[4, 8] F32:row_major(Rows,2)", )x"
                             R"(color="#1f77b4", fontcolor="#1f77b4", penwidth=2];)"));
  EXPECT_THAT(dot, HasSubstr(R"(place0 [shape=box, style=filled, fillcolor="#1f77b4", fontcolor="#ffffff", )"
                             R"(label="Rows on tiles 0, 1"];)"));
  EXPECT_THAT(dot, Not(HasSubstr("place1 ")));
  EXPECT_THAT(dot, Not(HasSubstr(R"(color="#b0b0b0", fontcolor)")));
  EXPECT_TRUE(dot.ends_with("label=\"held by no tile\"];\n  }\n}\n"));

  // Placed nowhere, every value is grey.
  const std::string unplaced = to_dot(graph, Placement{});
  EXPECT_THAT(unplaced, Not(HasSubstr("#1f77b4")));
  EXPECT_EQ(count(unplaced, R"(color="#b0b0b0", fontcolor="#b0b0b0")"),
            count(dot, R"(color="#1f77b4", fontcolor="#1f77b4")"));
}

// Groups differ by sharding and by tile set, and runs of tiles are shortened in the legend.
TEST(PlacedDot, TheLegendNamesEachShardingAndTileSet) {
  const mid::MidGraph graph = testing::loop_graph(2);
  const auto placed = place(graph, PlacementConfig{4});
  ASSERT_TRUE(placed.has_value());
  const std::string dot = to_dot(graph, *placed);
  EXPECT_THAT(dot, HasSubstr(R"(label="Rows on tiles 0-3"];)"));
  EXPECT_GE(count(dot, "    place"), 2u);
}

}  // namespace
}  // namespace vorn_codegen::place

// The lowered DOT picture: undecorated it is the picture the writer has always drawn (kept as
// fixtures, byte for byte); a decoration reaches everything that draws a value.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/codegen/mid.hpp"
#include "vorn/support/joined.hpp"

namespace vorn_codegen::mid {
namespace {

std::string read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// block.mid has a loop and conversions; shared_weight.mid a value used five times, drawn as
// reference nodes.
TEST(MidDot, UndecoratedPictureIsUnchanged) {
  const struct {
    std::string mid;
    std::string dot;
  } rows[] = {
      {VORN_EXAMPLES_DIR "/formats/block.mid", VORN_MID_FIXTURES_DIR "/block.dot"},
      {VORN_MID_FIXTURES_DIR "/shared_weight.mid", VORN_MID_FIXTURES_DIR "/shared_weight.dot"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mid);
    const auto graph = parse(read(row.mid));
    ASSERT_TRUE(graph.has_value());
    const std::string expected = read(row.dot);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(to_dot(*graph), expected);
    std::ostringstream decorated;
    write_dot(decorated, *graph, DotDecoration{});
    EXPECT_EQ(decorated.str(), expected);
  }
}

// Every edge labelled `$N ...` carries value N's attribute, whether drawn from its producer or
// from a reference node; inputs, arguments and kernels carry their value's; the legend closes.
TEST(MidDot, DecorationReachesEveryValueItDraws) {
  for (const char* path : {VORN_EXAMPLES_DIR "/formats/block.mid", VORN_MID_FIXTURES_DIR "/shared_weight.mid"}) {
    SCOPED_TRACE(path);
    const auto graph = parse(read(path));
    ASSERT_TRUE(graph.has_value());
    std::ostringstream out;
    write_dot(out, *graph,
              DotDecoration{[](MidValueId value) { return vorn::support::joined(", tag=v", value.index()); },
                            "  legend [label=\"key\"];\n"});
    const std::string text = out.str();
    std::istringstream lines(text);
    const std::regex labelled_edge(R"( -> .*label="\$(\d+) .*, tag=v(\d+)\];$)");
    const std::regex reference_node(R"(^  ref\d+ \[shape=plaintext, fontsize=9, label="\$(\d+) )");
    const std::regex reference_edge(R"(^  ref\d+ -> .*, tag=v(\d+)\];$)");
    const std::regex kernel_node(R"(^ +k\d+ \[label=)");
    const std::regex tagged_node(R"(, tag=v\d+\];$)");
    std::size_t edges = 0;
    std::size_t kernels = 0;
    std::string referenced;
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (std::regex_search(line, kernel_node)) {
        EXPECT_TRUE(std::regex_search(line, tagged_node)) << line;
        ++kernels;
      } else if (std::regex_search(line, match, reference_node)) {
        referenced = match[1];
      } else if (line.starts_with("  ref")) {
        ASSERT_TRUE(std::regex_search(line, match, reference_edge)) << line;
        EXPECT_EQ(match[1], referenced) << line;
        ++edges;
      } else if (line.find(" -> ") != std::string::npos && line.find("label=\"$") != std::string::npos) {
        ASSERT_TRUE(std::regex_search(line, match, labelled_edge)) << line;
        EXPECT_EQ(match[1], match[2]) << line;
        ++edges;
      }
    }
    EXPECT_GT(edges, 5u);
    EXPECT_THAT(text, ::testing::ContainsRegex(R"(in0 \[shape=invhouse, label=".*", tag=v0\];)"));
    EXPECT_GT(kernels, 5u);
    EXPECT_TRUE(text.ends_with("  legend [label=\"key\"];\n}\n"));
  }
}

}  // namespace
}  // namespace vorn_codegen::mid

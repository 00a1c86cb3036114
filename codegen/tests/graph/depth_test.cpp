// Depth is input: a loop nested in a loop, as deep as a caller builds it through the general
// `operation` call, must not exhaust the native stack of any walk over the graph.
#include <cstddef>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vorn/codegen/graph.hpp"
#include "vorn/testing/nested_repeat.hpp"
#include "vorn/testing/small_stack.hpp"

namespace vorn_codegen::graph {
namespace {

using vorn::testing::graph_with;
using vorn::testing::nested_repeat;

// 100,000 levels on a 256 KiB stack: a walk that recursed per level would overflow within a few
// thousand. (The Box tests take a plain tree to a million levels.)
TEST(Depth, NestedRepeatsCopyCompareAndDestroyOnASmallStack) {
  vorn::testing::on_small_stack([] {
    constexpr std::size_t kDepth = 100'000;
    std::optional<ComputeGraph> graph(graph_with(nested_repeat(kDepth)));
    std::optional<ComputeGraph> copy(*graph);
    EXPECT_TRUE(*copy == *graph);
    const ComputeGraph different = graph_with(nested_repeat(kDepth, 2));  // differs at the bottom
    EXPECT_FALSE(different == *graph);
    graph.reset();
    copy.reset();
  });
}

// The graph text and the dump write nested records from a work list: linear in their size at any
// depth. The parser reads back at most its documented nesting and reports deeper text as an error.
TEST(Depth, NestedRecordsPrintAndDumpAtAnyDepthAndParseUpToTheLimit) {
  vorn::testing::on_small_stack([] {
    const ComputeGraph graph = graph_with(nested_repeat(100'000));
    const std::string text = print(graph);
    std::size_t records = 0;
    for (std::size_t at = text.find("arguments"); at != std::string::npos; at = text.find("arguments", at + 1)) {
      ++records;
    }
    EXPECT_EQ(records, 100'000u);
    EXPECT_TRUE(text.ends_with("}\noutputs\nnext %2 @1 $0\n")) << text.substr(text.size() - 200);
    EXPECT_FALSE(parse(text).has_value());

    // The readable dump, too, writes nested bodies from a work list.
    const std::string dump = to_string(graph);
    std::size_t bodies = 0;
    for (std::size_t at = dump.find("body ("); at != std::string::npos; at = dump.find("body (", at + 1)) ++bodies;
    EXPECT_EQ(bodies, 100'000u);
    EXPECT_TRUE(dump.ends_with("    yield %1\noutputs -\n")) << dump.substr(dump.size() - 200);
  });
  const ComputeGraph shallow = graph_with(nested_repeat(100));
  EXPECT_EQ(parse(print(shallow)), shallow);
}

}  // namespace
}  // namespace vorn_codegen::graph

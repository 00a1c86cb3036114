// Depth is input: a loop nested in a loop, as deep as a caller builds it through the general
// `operation` call, must not exhaust the native stack of any walk over the graph.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "vorn/codegen/graph.hpp"
#include "vorn/testing/deep_text.hpp"
#include "vorn/testing/nested_repeat.hpp"
#include "vorn/testing/small_stack.hpp"

namespace vorn_codegen::graph {
namespace {

using vorn::testing::expect_slices_of;
using vorn::testing::graph_with;
using vorn::testing::nested_repeat;
using vorn::testing::occurrences;
using vorn::testing::Slice;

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
    EXPECT_EQ(occurrences(text, "arguments"), 100'000u);
    EXPECT_TRUE(text.ends_with("}\noutputs\nnext %2 @1 $0\n")) << text.substr(text.size() - 200);
    EXPECT_FALSE(parse(text).has_value());

    // The readable dump, too, writes nested bodies from a work list.
    const std::string dump = to_string(graph);
    EXPECT_EQ(occurrences(dump, "body ("), 100'000u);
    EXPECT_TRUE(dump.ends_with("    yield %1\noutputs -\n")) << dump.substr(dump.size() - 200);
  });
  const ComputeGraph shallow = graph_with(nested_repeat(100));
  EXPECT_EQ(parse(print(shallow)), shallow);
}

// The one-line forms of the outer loop's operation, its kind, its record and its body, at
// 100,000 levels: each is a slice of one text, written out here level by level.
TEST(Depth, OneLineFormsOfNestedRecordsAtAnyDepth) {
  vorn::testing::on_small_stack([] {
    constexpr std::size_t kDepth = 100'000;
    const ComputeGraph graph = graph_with(nested_repeat(kDepth));
    const Operation& outer = graph.operations()[0];
    const Repeat& repeat = std::get<Repeat>(outer.kind.alternative);

    std::string expected;
    for (std::size_t level = 1; level <= kDepth; ++level) {
      expected += "Operation { id: OperationId(" + std::to_string(level == 1 ? 0 : level) +
                  "), inputs: [ValueId(0)], results: [ValueId(1)], kind: Repeat(Repeat { count: 1, carried_inputs: 1, "
                  "invariant_inputs: 0, iterated_inputs: [], body: Region { arguments: [ValueId(0)], operations: [";
    }
    expected += "], yields: [ValueId(0)], value_shapes: {ValueId(0): TensorShape([2, 2])} } }) }";
    for (std::size_t level = 1; level < kDepth; ++level) {
      expected +=
          "], yields: [ValueId(1)], value_shapes: {ValueId(0): TensorShape([2, 2]), ValueId(1): TensorShape([2, 2])} "
          "} }) }";
    }

    const std::string kind_head = "Operation { id: OperationId(0), inputs: [ValueId(0)], results: [ValueId(1)], kind: ";
    const std::string record_head = kind_head + "Repeat(";
    const std::string body_head =
        record_head + "Repeat { count: 1, carried_inputs: 1, invariant_inputs: 0, iterated_inputs: [], body: ";
    const Slice forms[] = {
        {"operation", to_string(outer), "", ""},
        {"kind", to_string(outer.kind), kind_head, " }"},
        {"repeat", to_string(repeat), record_head, ") }"},
        {"region", to_string(*repeat.body), body_head, " }) }"},
    };
    expect_slices_of(expected, forms);
  });
}

// Validating a graph and drawing it walk nested bodies from work lists too.
TEST(Depth, NestedRecordsVerifyAndDrawAtAnyDepth) {
  vorn::testing::on_small_stack([] {
    const ComputeGraph graph = graph_with(nested_repeat(100'000));
    EXPECT_TRUE(verify(graph).has_value());
    const std::string dot = to_dot(graph);
    EXPECT_EQ(occurrences(dot, "subgraph"), 100'000u);
    EXPECT_TRUE(dot.ends_with("}\n")) << dot.substr(dot.size() - 200);
  });
}

}  // namespace
}  // namespace vorn_codegen::graph

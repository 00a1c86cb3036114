// Lowering descends into loop bodies on the native stack, so it stops at kMaxLoopDepth levels with
// an error value; deeper input is reported, never a crash. Every other walk over a lowered graph
// works at any depth, from work lists: the tests below take hand-made nests far past the limit.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/codegen/mid.hpp"
#include "vorn/testing/deep_text.hpp"
#include "vorn/testing/expected.hpp"
#include "vorn/testing/nested_mid_repeat.hpp"
#include "vorn/testing/nested_repeat.hpp"
#include "vorn/testing/small_stack.hpp"

namespace vorn_codegen::mid {
namespace {

using vorn::testing::expect_slices_of;
using vorn::testing::FailsWith;
using vorn::testing::graph_with;
using vorn::testing::IsOk;
using vorn::testing::nested_mid_repeat;
using vorn::testing::nested_repeat;
using vorn::testing::occurrences;
using vorn::testing::Slice;

LoweringConfig config() {
  return LoweringConfig{4}.with_input(graph::ValueId{0}, TensorFormat{Precision::F16{}, row_major(Sharding::Rows, 4)});
}

// Lowering takes native stack per level up to the limit: well within 8 MiB in an optimised or a
// debug build, more under AddressSanitizer, whose frames are several times larger. The test gives
// it 64 MiB so that every build runs it alike.
TEST(Depth, LoweringTakesLoopsNestedToTheLimitAndReportsDeeperOnes) {
  vorn::testing::on_thread_with_stack(std::size_t{64} << 20, [] {
    const auto deepest = lower(graph_with(nested_repeat(kMaxLoopDepth)), config(), ToyCostModel{});
    ASSERT_THAT(deepest, IsOk());
    std::size_t levels = 0;
    for (const MidOperation* loop = &deepest->operations.back(); loop != nullptr; ++levels) {
      const auto& body = *std::get<MidRepeat>(loop->kind.alternative).body;
      loop = body.operations.empty() ? nullptr : &body.operations.back();
    }
    EXPECT_EQ(levels, kMaxLoopDepth);

    EXPECT_THAT(lower(graph_with(nested_repeat(kMaxLoopDepth + 1)), config(), ToyCostModel{}),
                FailsWith(LoweringError::LoopTooDeep{graph::OperationId{kMaxLoopDepth + 1}}));
    // A hundred thousand levels end the same way: the limit is checked before each body is entered.
    EXPECT_THAT(lower(graph_with(nested_repeat(100'000)), config(), ToyCostModel{}),
                FailsWith(LoweringError::LoopTooDeep{graph::OperationId{kMaxLoopDepth + 1}}));
  });
}

// Copy, == and destroy have no error channel, so they must take any depth: a million levels on a
// 256 KiB stack.
TEST(Depth, LoweredNestsCopyCompareAndDestroyOnASmallStack) {
  vorn::testing::on_small_stack([] {
    constexpr std::size_t kDepth = 1'000'000;
    std::optional<MidGraph> graph(nested_mid_repeat(kDepth));
    std::optional<MidGraph> copy(*graph);
    EXPECT_TRUE(*copy == *graph);
    const MidGraph different = nested_mid_repeat(kDepth, 2);  // differs at the bottom
    EXPECT_FALSE(different == *graph);
    graph.reset();
    copy.reset();
  });
}

// Verifying, the text, the dump, the one-line forms and the picture at 100,000 levels: each walks
// nested bodies from a work list, so a regression to recursion overflows the small stack.
TEST(Depth, LoweredNestsVerifyPrintDumpAndDrawAtAnyDepth) {
  vorn::testing::on_small_stack([] {
    constexpr std::size_t kDepth = 100'000;
    const MidGraph graph = nested_mid_repeat(kDepth);
    EXPECT_THAT(verify(graph), IsOk());

    const std::string text = print(graph);
    EXPECT_EQ(occurrences(text, "= Repeat x1"), kDepth);
    EXPECT_TRUE(text.ends_with("      yield ($5)\n  yield ($3)\noutputs ($1)\n")) << text.substr(text.size() - 200);
    EXPECT_FALSE(parse(text).has_value());  // deeper than the parser's limit

    const std::string dump = to_string(graph);
    EXPECT_EQ(occurrences(dump, "body ("), kDepth);
    EXPECT_TRUE(dump.ends_with("        yield (%5)\n    yield (%3)\noutputs: %1\n")) << dump.substr(dump.size() - 200);

    const std::string dot = to_dot(graph);
    EXPECT_EQ(occurrences(dot, "subgraph"), kDepth);
    EXPECT_TRUE(dot.ends_with("}\n"));
  });
}

// The one-line forms of the outer loop's operation, its kind, its record and its body: each is a
// slice of one text, written out here level by level.
TEST(Depth, OneLineFormsOfLoweredNestsAtAnyDepth) {
  vorn::testing::on_small_stack([] {
    constexpr std::size_t kDepth = 100'000;
    const MidGraph graph = nested_mid_repeat(kDepth);
    const MidOperation& outer = graph.operations[0];
    const MidRepeat& repeat = std::get<MidRepeat>(outer.kind.alternative);

    std::string expected;
    for (std::size_t level = 1; level <= kDepth; ++level) {
      expected += "MidOperation { source: Some(OperationId(" + std::to_string(level - 1) + ")), inputs: [MidValueId(" +
                  std::to_string(2 * level - 2) + ")], results: [MidValueId(" + std::to_string(2 * level - 1) +
                  ")], kind: Repeat(MidRepeat { count: 1, carried_inputs: 1, invariant_inputs: 0, iterated_inputs: "
                  "[], body: MidRegion { arguments: [MidValueId(" +
                  std::to_string(2 * level) + ")], operations: [";
    }
    expected +=
        "], yields: [MidValueId(" + std::to_string(2 * kDepth) + ")], estimated_cost: 0 } }), estimated_cost: 0 }";
    for (std::size_t level = kDepth - 1; level >= 1; --level) {
      expected +=
          "], yields: [MidValueId(" + std::to_string(2 * level + 1) + ")], estimated_cost: 0 } }), estimated_cost: 0 }";
    }

    const std::string operation_head =
        "MidOperation { source: Some(OperationId(0)), inputs: [MidValueId(0)], results: [MidValueId(1)], kind: ";
    const std::string record_head = operation_head + "Repeat(";
    const std::string body_head =
        record_head + "MidRepeat { count: 1, carried_inputs: 1, invariant_inputs: 0, iterated_inputs: [], body: ";
    const Slice forms[] = {
        {"operation", to_string(outer), "", ""},
        {"kind", to_string(outer.kind), operation_head, ", estimated_cost: 0 }"},
        {"repeat", to_string(repeat), record_head, "), estimated_cost: 0 }"},
        {"region", to_string(*repeat.body), body_head, " }), estimated_cost: 0 }"},
    };
    expect_slices_of(expected, forms);
  });
}

}  // namespace
}  // namespace vorn_codegen::mid

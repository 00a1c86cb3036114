/*
 * Checks the text forms of graph records and of a whole graph. Single records print on one line
 * with every field named, and a Repeat nests its body Region inline. A graph built through the
 * builder calls prints as a multi-line dump that gives each value's shape and indents loop bodies.
 * A nest of 2000 loops, appended through the general `operation`, is printed in full both as a
 * dump and as one line.
 */
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/codegen/graph.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::graph {
namespace {

// Wraps a plain number as a ValueId so that the records below stay short.
ValueId v(std::uint32_t n) { return ValueId{n}; }

TEST(TextForms, RecordsNameEveryFieldInDeclarationOrder) {
  // Arguments 3 and 4, one Gemm that defines 5, and a yield of 5. The shape map has entries for 3
  // and for 5 (an empty shape) but none for 4, and the expected text shows only those two entries.
  const Region body{{v(3), v(4)},
                    {Operation{OperationId{0}, {v(3), v(4)}, {v(5)}, OperationKind::Gemm{}}},
                    {v(5)},
                    {{v(3), {16, 16}}, {v(5), {}}}};
  EXPECT_EQ(to_string(OperationKind::Gelu{}), "Gelu");
  EXPECT_EQ(to_string(OperationKind::FlashAttention{}), "FlashAttention");
  // A repeated input is printed twice, and an empty result list prints as [].
  EXPECT_EQ(to_string(Operation{OperationId{1}, {v(0), v(0)}, {}, OperationKind::Add{}}),
            "Operation { id: OperationId(1), inputs: [ValueId(0), ValueId(0)], results: [], kind: Add }");
  // Wrapped in OperationKind, the record prints as Repeat(...) around its own form, with its body
  // Region written inline.
  EXPECT_EQ(to_string(OperationKind{Repeat{2, 1, 0, {ValueSequenceId{0}}, body}}),
            "Repeat(Repeat { count: 2, carried_inputs: 1, invariant_inputs: 0, iterated_inputs: [ValueSequenceId(0)], "
            "body: Region { arguments: [ValueId(3), ValueId(4)], operations: [Operation { id: OperationId(0), "
            "inputs: [ValueId(3), ValueId(4)], results: [ValueId(5)], kind: Gemm }], yields: [ValueId(5)], "
            "value_shapes: {ValueId(3): TensorShape([16, 16]), ValueId(5): TensorShape([])} } })");
  // The raw literal shows that the name's quotes come out escaped with backslashes in the text.
  EXPECT_EQ(to_string(GraphInput{"a \"b\"", GraphInputKind::Parameter, v(7), {2}}),
            R"(GraphInput { name: "a \"b\"", kind: Parameter, value: ValueId(7), shape: TensorShape([2]) })");
  EXPECT_EQ(to_string(ValueSequence{ValueSequenceId{1}, "w", {v(1), v(2)}}),
            R"(ValueSequence { id: ValueSequenceId(1), name: "w", values: [ValueId(1), ValueId(2)] })");
  EXPECT_EQ(to_string(RepeatArguments{{v(1)}, {}, {v(2), v(3)}}),
            "RepeatArguments { carried: [ValueId(1)], invariants: [], iterated: [ValueId(2), ValueId(3)] }");
}

TEST(TextForms, TheGraphDumpShowsEveryValueWithItsShapeAndIndentsBodies) {
  ComputeGraph graph;
  // The host input becomes %0 and the parameters %1 and %2. The sequence is numbered separately,
  // as #0.
  const ValueId state = *graph.host_input("state", {16, 16});
  const ValueId w0 = *graph.parameter("weight.0", {16, 16});
  const ValueId w1 = *graph.parameter("weight.1", {16, 16});
  const ValueSequenceId weights = *graph.value_sequence("weights", {w0, w1});
  // Body arguments are numbered after the top-level values in the order carried, invariant,
  // iterated: %3, %4, %5. The Gemm inside gets op0 and %6, and only then does the loop itself get
  // op1 and its result %7.
  const auto results = graph.repeat(2, {state}, {w0}, {weights}, [](RegionBuilder& body, const RepeatArguments& a) {
    // Multiplies the carried state by the sequence entry of the current iteration. The yielded
    // product becomes the next carried value and the loop's result.
    return std::vector<ValueId>{*body.gemm(a.carried[0], a.iterated[0])};
  });
  ASSERT_TRUE(results.has_value());
  const ValueId sum = *graph.add((*results)[0], w1);
  // An output may be a graph input, so %0 appears beside the add's result %8.
  ASSERT_TRUE(graph.set_outputs({sum, state}).has_value());
  EXPECT_EQ(to_string(graph),
            "input %0 \"state\": Host [16, 16]\n"
            "input %1 \"weight.0\": Parameter [16, 16]\n"
            "input %2 \"weight.1\": Parameter [16, 16]\n"
            "sequence #0 \"weights\" = %1, %2\n"
            "op1: %7 [16, 16] = Repeat x2 (carried %0; invariant %1; iterated #0)\n"
            "  body (%3 [16, 16], %4 [16, 16], %5 [16, 16]):\n"
            "    op0: %6 [16, 16] = Gemm(%3, %5)\n"
            "    yield %6\n"
            "op2: %8 [16, 16] = Add(%7, %2)\n"
            "outputs %8, %0\n");
}

// `depth` loops of one iteration, each the only operation of the body around it, the innermost
// body empty: what a caller can append through the general `operation`.
OperationKind nested_repeats(std::size_t depth) {
  // Starts from the empty innermost body. Each pass moves the current body into a new one as its
  // only operation, so depth - 1 wraps plus the returned Repeat give `depth` loops. Every level
  // uses OperationId 0 and has no inputs or results.
  Region body;
  for (std::size_t level = 1; level < depth; ++level) {
    Region outer;
    outer.operations.push_back(Operation{OperationId{0}, {}, {}, Repeat{1, 0, 0, {}, std::move(body)}});
    body = std::move(outer);
  }
  return Repeat{1, 0, 0, {}, std::move(body)};
}

TEST(TextForms, DeepNestingIsWrittenOnceInPlace) {
  ComputeGraph graph;
  // With no inputs and no declared results, appending the nest succeeds and returns an empty
  // result list.
  ASSERT_THAT(graph.operation(nested_repeats(2000), {}, {}), vorn::testing::IsOkAndHolds(::testing::IsEmpty()));

  // Loop j (from 0) writes an operation line of 56 characters indented 4j, a body line of 10
  // indented 4j + 2 and a yield line of 8 indented 4j + 4, no indentation past 64 blanks; then
  // "outputs -\n". 2000 * 74 + 10 + the sum over j of min(4j, 64) + min(4j + 2, 64) + min(4j + 4, 64).
  const std::string dump = to_string(graph);
  // Indentation stops growing at loop 16. The three indentation sums are therefore 127,456,
  // 127,488 and 127,520: 382,464 blanks plus 148,010 characters of text.
  EXPECT_EQ(dump.size(), 530'474u);
  EXPECT_TRUE(
      dump.starts_with("op0: - = Repeat x1 (carried -; invariant -; iterated -)\n"
                       "  body (-):\n"
                       "    op0: - = Repeat x1 (carried -; invariant -; iterated -)\n"
                       "      body (-):\n"));
  // An empty list prints as a dash. The outermost loop's yield is indented 4 and the next one in
  // is indented 8.
  EXPECT_TRUE(dump.ends_with("\n        yield -\n    yield -\noutputs -\n"));

  // One line: each loop opens with 193 characters and closes with 38.
  const std::string line = to_string(graph.operations().front());
  // 2000 loops times 231 characters each.
  EXPECT_EQ(line.size(), 462'000u);
  EXPECT_TRUE(
      line.starts_with("Operation { id: OperationId(0), inputs: [], results: [], kind: Repeat(Repeat { count: 1, "
                       "carried_inputs: 0, invariant_inputs: 0, iterated_inputs: [], body: Region { "
                       "arguments: [], operations: [Operation { id: OperationId(0), "));
  // Where the empty innermost region meets the closings of the two loops around it.
  EXPECT_THAT(
      line, ::testing::HasSubstr("body: Region { arguments: [], operations: [], yields: [], value_shapes: {} } }) }], "
                                 "yields: [], value_shapes: {} } }) }], yields"));
  EXPECT_TRUE(line.ends_with("} }) }], yields: [], value_shapes: {} } }) }"));
}

}  // namespace
}  // namespace vorn_codegen::graph

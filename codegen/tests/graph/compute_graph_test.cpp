/*
 * Exercises ComputeGraph's building calls: host inputs, parameters, value sequences, the
 * shape-inferring gemm, add, flash_attention and inferred_result, the general operation call and
 * set_outputs. Values and operations are numbered from two counters that each successful call
 * advances. A failing call returns a GraphError through std::expected, reporting the first error
 * in check order and leaving the graph equal to its earlier copy. A call that would need a number
 * past a counter's limit throws std::length_error instead. detail::CounterAccess writes the
 * counters directly so those limits can be reached cheaply, and whole-graph equality is the
 * yardstick for "changes nothing".
 */
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/codegen/graph.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::graph {

namespace detail {
// Test hook declared by ComputeGraph: places a counter near its limit without building billions
// of values.
struct CounterAccess {
  // Writes the private counter directly, so the next value number is `next` with no values created
  // in between.
  static void set_next_value(ComputeGraph& graph, std::uint32_t next) { graph.next_value_ = next; }
  static void set_next_operation(ComputeGraph& graph, std::uint32_t next) { graph.next_operation_ = next; }
};
}  // namespace detail

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorn::testing::FailsWith;
using vorn::testing::IsOk;
using vorn::testing::IsOkAndHolds;

// Top of the 32-bit numbering range; the overflow tests show this number itself is never handed
// out as a value.
constexpr std::uint32_t kMaxNumber = std::numeric_limits<std::uint32_t>::max();

ValueId v(std::uint32_t n) { return ValueId{n}; }
GraphError unknown(std::uint32_t n) { return GraphError::UnknownValue{ValueId{n}}; }
GraphError invalid(std::string message) { return GraphError::InvalidShape{std::move(message)}; }

// Any call's outcome without its value, so that calls of every signature fit one table.
template <class T>
std::expected<void, GraphError> status(const std::expected<T, GraphError>& result) {
  // Drops the success value so that calls returning a ValueId, a list of ids or nothing can share
  // one std::function signature in the failure table.
  if (result) return {};
  return std::unexpected(result.error());
}

// What the equality test varies: x [2, 2] (value 0) and w [2, 2] (value 1), the sequence of w, one
// operation on both with one result (value 2), and the outputs.
struct GraphChoices {
  // The defaults give the base graph; each case of the equality test overrides exactly one field
  // through designated initializers.
  std::string input_name = "x";
  GraphInputKind input_kind = GraphInputKind::Host;
  std::string sequence_name = "s";
  OperationKind kind = OperationKind::Gemm{};
  TensorShape result_shape = {2, 2};
  std::vector<ValueId> outputs = {v(2)};
};

// The calls run in a fixed order, so the varied input always gets value 0, w gets 1 and the
// operation's single result gets 2; the EXPECT_THATs confirm that numbering while building.
ComputeGraph build(const GraphChoices& c) {
  ComputeGraph graph;
  // Chooses between the two input calls; both take the same numbering, so only the recorded kind
  // differs.
  const bool host = c.input_kind == GraphInputKind::Host;
  EXPECT_THAT(host ? graph.host_input(c.input_name, {2, 2}) : graph.parameter(c.input_name, {2, 2}),
              IsOkAndHolds(v(0)));
  EXPECT_THAT(graph.parameter("w", {2, 2}), IsOkAndHolds(v(1)));
  EXPECT_THAT(graph.value_sequence(c.sequence_name, {v(1)}), IsOk());
  EXPECT_THAT(graph.operation(c.kind, {v(0), v(1)}, {c.result_shape}), IsOkAndHolds(ElementsAre(v(2))));
  EXPECT_THAT(graph.set_outputs(c.outputs), IsOk());
  return graph;
}

// Every "changes nothing" check compares whole graphs, so equality must see each part of one:
// graphs that differ in a single part, counters included, are never equal.
TEST(ComputeGraph, GraphsAreEqualOnlyWhenEveryPartAndCounterIs) {
  const ComputeGraph base = build({});
  // Building twice from the same choices must give equal graphs, otherwise every inequality below
  // would prove nothing.
  EXPECT_EQ(base, build({}));
  // Copies the base and shifts a single counter, so the graphs differ only in a number that no
  // part of the graph records.
  const auto moved_counter = [&](void (*set)(ComputeGraph&, std::uint32_t), std::uint32_t next) {
    ComputeGraph graph = base;
    set(graph, next);
    return graph;
  };
  const struct {
    const char* name;
    ComputeGraph graph;
  } cases[] = {
      {"input name", build({.input_name = "y"})},
      {"input kind", build({.input_kind = GraphInputKind::Parameter})},
      {"sequence name", build({.sequence_name = "t"})},
      {"operation kind", build({.kind = OperationKind::Add{}})},
      {"result shape alone", build({.result_shape = {4}})},
      {"outputs", build({.outputs = {v(2), v(2)}})},
      {"value counter alone", moved_counter(detail::CounterAccess::set_next_value, base.next_value() + 1)},
      {"operation counter alone", moved_counter(detail::CounterAccess::set_next_operation, base.next_operation() + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.graph, base);
  }
}

// gemm broadcasts the leading dimensions and multiplies the last two: [2, 1] against [1, 3] gives
// [2, 3], and 32×64 · 64×16 gives 32×16, hence [2, 3, 32, 16].
TEST(ComputeGraph, InputsAndAProductAreNumberedInOrderAndKeepTheirShapes) {
  ComputeGraph graph;
  EXPECT_THAT(graph.host_input("left", {2, 1, 32, 64}), IsOkAndHolds(v(0)));
  EXPECT_THAT(graph.parameter("right", {1, 3, 64, 16}), IsOkAndHolds(v(1)));
  EXPECT_THAT(graph.gemm(v(0), v(1)), IsOkAndHolds(v(2)));

  EXPECT_THAT(graph.inputs(), ElementsAre(GraphInput{"left", GraphInputKind::Host, v(0), {2, 1, 32, 64}},
                                          GraphInput{"right", GraphInputKind::Parameter, v(1), {1, 3, 64, 16}}));
  EXPECT_THAT(graph.operations(), ElementsAre(Operation{OperationId{0}, {v(0), v(1)}, {v(2)}, OperationKind::Gemm{}}));
  EXPECT_EQ(graph.values(), (ValueSet{v(0), v(1), v(2)}));
  EXPECT_EQ(graph.value_shapes(), (ShapeMap{{v(0), {2, 1, 32, 64}}, {v(1), {1, 3, 64, 16}}, {v(2), {2, 3, 32, 16}}}));
  EXPECT_EQ(graph.value_shape(v(2)), (TensorShape{2, 3, 32, 16}));
  // Value 3 was never created, so its lookup yields nullopt rather than an error.
  EXPECT_EQ(graph.value_shape(v(3)), std::nullopt);
  // Three values and one operation were made, so the counters name the next ones: 3 and 1.
  EXPECT_EQ(graph.next_value(), 3u);
  EXPECT_EQ(graph.next_operation(), 1u);
}

TEST(ComputeGraph, OperationsOfEveryKindInferTheirResultShapes) {
  ComputeGraph graph;
  const ValueId q = *graph.host_input("q", {2, 8, 128, 64});
  const ValueId k = *graph.host_input("k", {1, 8, 256, 64});
  const ValueId value = *graph.host_input("v", {1, 8, 256, 80});
  const ValueId bias = *graph.parameter("bias", {80});

  // q [2, 8, 128, 64] with k and v of leading [1, 8] broadcasts to [2, 8]; the rows come from q
  // (128) and the last dimension from v (80), giving [2, 8, 128, 80].
  const auto attention = graph.flash_attention(q, k, value);
  ASSERT_THAT(attention, IsOk());
  EXPECT_EQ(graph.value_shape(*attention), (TensorShape{2, 8, 128, 80}));
  // The bias [80] broadcasts against the trailing dimension, so the sum keeps the attention's
  // shape.
  const auto sum = graph.add(*attention, bias);
  ASSERT_THAT(sum, IsOk());
  EXPECT_EQ(graph.value_shape(*sum), (TensorShape{2, 8, 128, 80}));
  const auto activation = graph.inferred_result(OperationKind::Gelu{}, {*sum});
  ASSERT_THAT(activation, IsOk());
  EXPECT_EQ(graph.value_shape(*activation), (TensorShape{2, 8, 128, 80}));
  EXPECT_THAT(graph.add(bias, bias), IsOk());  // an input may appear twice
  EXPECT_EQ(graph.operations().back().inputs, (std::vector<ValueId>{bias, bias}));
}

// Accepted names include a single space, the same name twice, a name of 1 MiB and one holding a
// NUL byte; dimensions may be empty, zero, the largest number or 64 in rank.
TEST(ComputeGraph, InputsAcceptAnyNameButTheEmptyOneAndAnyDimensions) {
  const std::vector<std::uint32_t> rank_64(64, 1);
  const std::string huge_name(1 << 20, 'n');
  struct Case {
    std::string name;
    std::vector<std::uint32_t> dimensions;
  };
  const Case cases[] = {
      {" ", {16, 16}},
      {"same", {}},
      {"same", {0}},
      {huge_name, {kMaxNumber, kMaxNumber, kMaxNumber}},
      {std::string("nul\0byte", 8), rank_64},
  };
  ComputeGraph graph;
  std::uint32_t next = 0;
  for (const auto& c : cases) {
    // Traces the size rather than the name, which may be huge or hold a NUL byte.
    SCOPED_TRACE(c.name.size());
    ASSERT_THAT(graph.host_input(c.name, c.dimensions), IsOkAndHolds(v(next)));
    EXPECT_EQ(graph.inputs().back(), (GraphInput{c.name, GraphInputKind::Host, v(next), TensorShape(c.dimensions)}));
    EXPECT_EQ(graph.value_shape(v(next)), TensorShape(c.dimensions));
    ++next;
  }
}

TEST(ComputeGraph, EmptyNameFailsAndTakesNoNumber) {
  ComputeGraph graph;
  EXPECT_THAT(graph.host_input("", {16, 16}), FailsWith(GraphError{GraphError::EmptyName{}}));
  EXPECT_THAT(graph.parameter("", {}), FailsWith(GraphError{GraphError::EmptyName{}}));
  // Equality with a fresh graph covers the counters too, so the failed calls consumed no number
  // and the next input is again value 0.
  EXPECT_EQ(graph, ComputeGraph{});
  EXPECT_THAT(graph.host_input("x", {16, 16}), IsOkAndHolds(v(0)));
}

// A graph with x [4, 8] (value 0), w [8, 2] (value 1), s [] (value 2) and x·w (operation 0,
// value 3); every call below must fail with its error and leave it exactly as it was.
TEST(ComputeGraph, FailedCallsReportTheFirstErrorInCheckOrderAndChangeNothing) {
  ComputeGraph graph;
  ASSERT_THAT(graph.host_input("x", {4, 8}), IsOk());
  ASSERT_THAT(graph.parameter("w", {8, 2}), IsOk());
  ASSERT_THAT(graph.host_input("s", {}), IsOk());
  ASSERT_THAT(graph.gemm(v(0), v(1)), IsOk());
  ASSERT_THAT(graph.set_outputs({v(3)}), IsOk());
  // The snapshot that every failing call below must leave the graph equal to.
  const ComputeGraph before = graph;

  struct Case {
    std::string name;
    // Each call is wrapped through status so that calls of different return types fit one column.
    std::function<std::expected<void, GraphError>(ComputeGraph&)> call;
    GraphError error;
  };
  // Existence comes first: gemm(v2, v9) reports the undefined v9 although v2 has rank zero, and
  // when both inputs are undefined the left one is named. Only defined inputs reach the shape
  // checks.
  const Case cases[] = {
      {"gemm neither defined", [](ComputeGraph& g) { return status(g.gemm(v(10), v(11))); }, unknown(10)},
      {"gemm right undefined", [](ComputeGraph& g) { return status(g.gemm(v(0), v(4))); }, unknown(4)},
      {"gemm undefined before bad shape", [](ComputeGraph& g) { return status(g.gemm(v(2), v(9))); }, unknown(9)},
      {"gemm inner mismatch", [](ComputeGraph& g) { return status(g.gemm(v(0), v(0))); },
       invalid("GEMM inner dimensions do not match")},
      {"gemm rank zero", [](ComputeGraph& g) { return status(g.gemm(v(2), v(1))); },
       invalid("GEMM inputs must have rank at least two")},
      {"add clash", [](ComputeGraph& g) { return status(g.add(v(0), v(1))); },
       invalid("dimensions 4 and 8 cannot be broadcast")},
      {"attention rank", [](ComputeGraph& g) { return status(g.flash_attention(v(0), v(0), v(2))); },
       invalid("FlashAttention inputs must have rank at least two")},
      {"attention undefined value", [](ComputeGraph& g) { return status(g.flash_attention(v(0), v(0), v(7))); },
       unknown(7)},
      {"gelu without input", [](ComputeGraph& g) { return status(g.inferred_result(OperationKind::Gelu{}, {})); },
       invalid("wrong input arity")},
      {"inferred repeat",
       [](ComputeGraph& g) {
         // inferred_result refuses a repeat outright, whatever its inputs; repeat results come
         // only from repeat itself.
         return status(g.inferred_result(OperationKind{Repeat{1, 0, 0, {}, Region{}}}, {v(0)}));
       },
       invalid("repeat result shapes are defined by carried values")},
      {"operation undefined input",
       [](ComputeGraph& g) {
         // The general call skips inference but still refuses an undefined input.
         return status(g.operation(OperationKind::Add{}, {v(0), v(5)}, {{1}}));
       },
       unknown(5)},
      {"set outputs with one undefined",
       [](ComputeGraph& g) {
         // v(0) exists, kMaxNumber is the first undefined entry and is the one reported, so v(6)
         // is never reached.
         return status(g.set_outputs({v(0), v(kMaxNumber), v(6)}));
       },
       unknown(kMaxNumber)},
      {"empty host name", [](ComputeGraph& g) { return status(g.host_input("", {1})); }, GraphError::EmptyName{}},
      {"empty parameter name", [](ComputeGraph& g) { return status(g.parameter("", {1})); }, GraphError::EmptyName{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(c.call(graph), FailsWith(c.error));
    // After each failure the whole graph, counters included, must equal the snapshot.
    EXPECT_EQ(graph, before);
  }
  // The next operation takes the number that the failed ones would have had.
  EXPECT_THAT(graph.gemm(v(0), v(1)), IsOkAndHolds(v(4)));
  // With 4 values and 1 operation made before, gemm takes value 4 and operation id 1, exactly as
  // if no call had failed.
  EXPECT_EQ(graph.operations().back().id, OperationId{1});
}

// operation checks neither arity nor shapes: gemm with one input and no result, and gelu with no
// inputs and three results of caller-given shapes, both succeed.
TEST(ComputeGraph, GeneralOperationTakesAnyKindAndResultCountWithoutInference) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {3});
  EXPECT_THAT(graph.operation(OperationKind::Gemm{}, {x}, {}), IsOkAndHolds(IsEmpty()));
  EXPECT_THAT(graph.operation(OperationKind::Gelu{}, {}, {{1, 2}, {}, {7}}),
              IsOkAndHolds(ElementsAre(v(1), v(2), v(3))));
  EXPECT_THAT(graph.operations(),
              ElementsAre(Operation{OperationId{0}, {x}, {}, OperationKind::Gemm{}},
                          Operation{OperationId{1}, {}, {v(1), v(2), v(3)}, OperationKind::Gelu{}}));
  EXPECT_EQ(graph.value_shape(v(1)), (TensorShape{1, 2}));
  EXPECT_EQ(graph.value_shape(v(2)), TensorShape{});
  // Values 1 to 3 came from the second operation, so the counters stand at 4 and 2.
  EXPECT_EQ(graph.next_value(), 4u);
  EXPECT_EQ(graph.next_operation(), 2u);
}

TEST(ComputeGraph, SetOutputsReplacesTheListKeepingOrderAndDuplicates) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {2});
  const ValueId y = *graph.add(x, x);
  EXPECT_THAT(graph.set_outputs({y, x, y}), IsOk());
  EXPECT_THAT(graph.outputs(), ElementsAre(y, x, y));
  // v(9) is undefined, so the whole call fails and the earlier list stays as it was.
  EXPECT_THAT(graph.set_outputs({x, v(9)}), FailsWith(unknown(9)));
  EXPECT_THAT(graph.outputs(), ElementsAre(y, x, y));
  // The graph's own list may be handed back: it is read whole before it is replaced.
  EXPECT_THAT(graph.set_outputs(graph.outputs()), IsOk());
  EXPECT_THAT(graph.outputs(), ElementsAre(y, x, y));
  EXPECT_THAT(graph.set_outputs({}), IsOk());
  EXPECT_THAT(graph.outputs(), IsEmpty());
}

// Counters start at kMaxNumber − 2: add takes that number, and a gelu needing two more results,
// which would use kMaxNumber − 1 and kMaxNumber, throws instead. A parameter can still take
// kMaxNumber − 1. After that, any call needing a value throws, while an operation with no results
// still succeeds, since it takes only an operation number.
TEST(ComputeGraph, ACounterNeverWrapsTheCallThatWouldPassItThrowsAndChangesNothing) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {2, 2});
  detail::CounterAccess::set_next_value(graph, kMaxNumber - 2);
  EXPECT_THAT(graph.add(x, x), IsOkAndHolds(v(kMaxNumber - 2)));
  ComputeGraph before = graph;
  EXPECT_THROW((void)graph.operation(OperationKind::Gelu{}, {x}, {{1}, {2}}), std::length_error);
  EXPECT_EQ(graph, before);
  EXPECT_THAT(graph.parameter("last", {1}), IsOkAndHolds(v(kMaxNumber - 1)));
  before = graph;
  EXPECT_THROW((void)graph.host_input("past", {1}), std::length_error);
  EXPECT_THROW((void)graph.gemm(x, x), std::length_error);
  EXPECT_EQ(graph, before);
  EXPECT_THAT(graph.operation(OperationKind::Gelu{}, {x}, {}), IsOk());  // no value needed

  // At its top, the operation counter refuses even a result-free operation in the same way.
  detail::CounterAccess::set_next_operation(graph, kMaxNumber);
  before = graph;
  EXPECT_THROW((void)graph.operation(OperationKind::Gelu{}, {x}, {}), std::length_error);
  EXPECT_EQ(graph, before);
}

TEST(ComputeGraph, ARepeatThatRunsOutOfNumbersThrowsAsAFailedRepeat) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {2, 2});
  const auto square = [](RegionBuilder& body,
                         const RepeatArguments& a) -> std::expected<std::vector<ValueId>, GraphError> {
    // The body squares its single carried value through the region's own gemm, which makes one
    // value and one operation inside the body.
    return std::vector<ValueId>{*body.gemm(a.carried[0], a.carried[0])};
  };
  // Two arguments cannot be numbered: nothing is taken.
  detail::CounterAccess::set_next_value(graph, kMaxNumber - 1);
  ComputeGraph before = graph;
  EXPECT_THROW((void)graph.repeat(1, {x, x}, {}, {}, square), std::length_error);
  EXPECT_EQ(graph, before);
  // The argument and the body's product fit, the repeat's result does not: the body's numbers
  // stay taken, as when a body fails.
  detail::CounterAccess::set_next_value(graph, kMaxNumber - 2);
  before = graph;
  EXPECT_THROW((void)graph.repeat(1, {x}, {}, {}, square), std::length_error);
  EXPECT_EQ(graph.operations(), before.operations());
  EXPECT_EQ(graph.values(), before.values());
  EXPECT_EQ(graph.value_shapes(), before.value_shapes());
  // The argument took kMaxNumber − 2 and the body's product kMaxNumber − 1, so the counter ends at
  // kMaxNumber. The body's gemm also used up one operation number, while the graph's operations,
  // values and shapes stay untouched.
  EXPECT_EQ(graph.next_value(), kMaxNumber);
  EXPECT_EQ(graph.next_operation(), before.next_operation() + 1);
}

}  // namespace
}  // namespace vorn_codegen::graph

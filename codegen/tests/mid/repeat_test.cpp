/*
 * Tests how lowering turns a repeat operation into a MidRepeat whose body is planned like a graph
 * of its own. Most tests build one loop with `loop`, choose input formats with `three`, and
 * compare the lowered graph, its costs or its printed dump with ToyCostModel's figures. The later
 * tests hand-build graph::Repeat records through the general `operation` call. Lowering, not the
 * graph builder, must then reject bad counts, foreign values and missing shapes. It must also keep
 * sibling bodies' values apart and give each lowered body an operation list of its own.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builders.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::mid {
namespace {

using graph::ComputeGraph;
using graph::GraphError;
using graph::OperationId;
using graph::OperationKind;
using graph::TensorShape;
using graph::ValueId;
using graph::ValueSequenceId;
using testing::cast;
using testing::f16;
using testing::f32;
using testing::ids;
using testing::operation;
using testing::rearrange;
using testing::value;
using vorn::testing::FailsWith;
using vorn::testing::IsOk;

// Row-major layout sharded by rows over 4 tiles. Every input here is given it, and a yield in
// another layout must be brought back to it.
const Layout kRows = row_major(Sharding::Rows, 4);

using BodyResult = std::expected<std::vector<ValueId>, GraphError>;

// "state" [16, 16] (value 0) carried through `count` iterations over the sequence "weights" of
// two [16, 16] parameters (values 1 and 2); the body yields `step(carried, weight)` (values 3, 4).
ComputeGraph loop(std::uint32_t count, OperationKind step) {
  ComputeGraph graph;
  const ValueId state = *graph.host_input("state", {16, 16});
  const ValueId first = *graph.parameter("weight.0", {16, 16});
  const ValueId second = *graph.parameter("weight.1", {16, 16});
  const ValueSequenceId weights = *graph.value_sequence("weights", {first, second});
  // The body sees the carried state and, on each iteration, the next entry of `weights`. A step
  // whose result cannot be inferred returns the graph's error, so `results` then fails the check
  // below.
  const auto results = graph.repeat(
      count, {state}, {}, {weights}, [&](graph::RegionBuilder& body, const graph::RepeatArguments& arguments) {
        const auto next = body.inferred_result(step, {arguments.carried[0], arguments.iterated[0]});
        if (!next) return BodyResult(std::unexpected(next.error()));
        return BodyResult(std::vector{*next});
      });
  EXPECT_THAT(results, IsOk());
  EXPECT_THAT(graph.set_outputs(*results), IsOk());
  return graph;
}

// Value ids 0, 1 and 2 are state, weight.0 and weight.1, in the order `loop` creates them. The
// config's first argument is the tile count, 4, which matches kRows.
LoweringConfig three(const TensorFormat& state, const TensorFormat& first, const TensorFormat& second) {
  return LoweringConfig{4}.with_input(ValueId{0}, state).with_input(ValueId{1}, first).with_input(ValueId{2}, second);
}

// The body's arguments (mid 3 and 4) are rearranged into the Gemm's amp_left and amp_right operand
// layouts. The amp_output result is rearranged back to kRows before the yield, and that last
// rearrange is credited to the loop, OperationId 1. Costs: the body is 64 + 128 + 128 + 64 = 384,
// and the loop is 2 × 384 = 768, which is also the graph's cost. The last number of each value is
// the graph value it stands for: mid 7 and 8 both stand for the Gemm result 5, and mid 9 stands
// for the loop result 6.
TEST(LowerRepeat, PlansTheBodyAndConvertsTheYieldBackToTheCarriedFormat) {
  const auto lowered = lower(loop(2, OperationKind::Gemm{}), three(f16(kRows), f16(kRows), f16(kRows)), ToyCostModel{});
  ASSERT_THAT(lowered, IsOk());
  const MidRegion body{
      ids({3, 4}),
      {rearrange(0, 3, 5, kRows, amp_left(16, 4), 64), rearrange(0, 4, 6, kRows, amp_right(16, 4), 128),
       operation(0, {5, 6}, {7}, testing::kGemmF16, 128), rearrange(1, 7, 8, amp_output(4), kRows, 64)},
      ids({8}),
      384};
  const MidGraph expected{
      {{"state", graph::GraphInputKind::Host, MidValueId{0}},
       {"weight.0", graph::GraphInputKind::Parameter, MidValueId{1}},
       {"weight.1", graph::GraphInputKind::Parameter, MidValueId{2}}},
      {value(0, {16, 16}, f16(kRows), 0), value(1, {16, 16}, f16(kRows), 1), value(2, {16, 16}, f16(kRows), 2),
       value(3, {16, 16}, f16(kRows), 3), value(4, {16, 16}, f16(kRows), 4),
       value(5, {16, 16}, f16(amp_left(16, 4)), 3), value(6, {16, 16}, f16(amp_right(16, 4)), 4),
       value(7, {16, 16}, f16(amp_output(4)), 5), value(8, {16, 16}, f16(kRows), 5), value(9, {16, 16}, f16(kRows), 6)},
      {operation(1, {0}, {9}, MidRepeat{2, 1, 0, {ids({1, 2})}, body}, 768)},
      ids({9}),
      768};
  EXPECT_EQ(*lowered, expected);
}

// Only weight.1 is F32, so it is cast to F16 before the loop at cost 96. The cast's result, mid 3,
// still stands for graph value 2, and the loop iterates [1, 3]. Every later mid number moves up by
// one. The graph cost adds the cast to the unchanged loop: 96 + 768.
TEST(LowerRepeat, CastsSequenceElementsBeforeTheLoopToTheFirstElementsFormat) {
  const auto lowered = lower(loop(2, OperationKind::Gemm{}), three(f16(kRows), f16(kRows), f32(kRows)), ToyCostModel{});
  ASSERT_THAT(lowered, IsOk());
  ASSERT_EQ(lowered->operations.size(), 2u);
  EXPECT_EQ(lowered->operations[0], cast(1, 2, 3, Precision::F32{}, Precision::F16{}, 96));
  const auto& repeat = std::get<MidRepeat>(lowered->operations[1].kind.alternative);
  EXPECT_EQ(repeat.iterated_inputs, (std::vector<std::vector<MidValueId>>{ids({1, 3})}));
  EXPECT_EQ(repeat.body->arguments, ids({4, 5}));
  EXPECT_EQ(repeat.body->yields, ids({9}));
  EXPECT_EQ(lowered->outputs, ids({10}));
  EXPECT_EQ(lowered->values[3], value(3, {16, 16}, f16(kRows), 2));
  EXPECT_EQ(lowered->estimated_cost, 96u + 768u);
}

// Add takes and gives kRows here, so the body holds the kernel alone and yields its result
// directly. With count 1 the loop costs exactly the body's 16.
TEST(LowerRepeat, YieldAlreadyInTheCarriedFormatNeedsNoConversion) {
  const auto lowered = lower(loop(1, OperationKind::Add{}), three(f16(kRows), f16(kRows), f16(kRows)), ToyCostModel{});
  ASSERT_THAT(lowered, IsOk());
  const auto& repeat = std::get<MidRepeat>(lowered->operations.at(0).kind.alternative);
  EXPECT_EQ(repeat.body->operations, (std::vector{operation(0, {3, 4}, {5}, MidKernel{MidKernel::Add{}}, 16)}));
  EXPECT_EQ(repeat.body->yields, ids({5}));
  EXPECT_EQ(lowered->estimated_cost, 16u);  // count 1: exactly the body
}

// Under MaxCostModel the body, the loop operation and the graph all report kMax. Summing the body
// and multiplying by the count 2 must stop there instead of wrapping.
TEST(LowerRepeat, BodyAndLoopCostsSaturate) {
  const auto lowered =
      lower(loop(2, OperationKind::Gemm{}), three(f16(kRows), f16(kRows), f16(kRows)), testing::MaxCostModel{});
  ASSERT_THAT(lowered, IsOk());
  const auto& repeat = std::get<MidRepeat>(lowered->operations.at(0).kind.alternative);
  EXPECT_EQ(repeat.body->estimated_cost, testing::MaxCostModel::kMax);
  EXPECT_EQ(lowered->operations[0].estimated_cost, testing::MaxCostModel::kMax);
  EXPECT_EQ(lowered->estimated_cost, testing::MaxCostModel::kMax);
}

// This is the same graph as the cast test. The dump puts the body line two blanks deeper than its
// loop and the body's operations two blanks deeper again. The body's arguments, its cost and its
// yield each get their own line.
TEST(LowerRepeat, DumpIndentsTheBodyUnderItsLoop) {
  const auto lowered = lower(loop(2, OperationKind::Gemm{}), three(f16(kRows), f16(kRows), f32(kRows)), ToyCostModel{});
  ASSERT_THAT(lowered, IsOk());
  const std::string text = to_string(*lowered);
  EXPECT_THAT(text,
              ::testing::HasSubstr(
                  "operations:\n"
                  "  %3 = CastPrecision F32 -> F16 (%2)  cost 96  for OperationId(1)\n"
                  "  %10 = Repeat { count: 2, carried_inputs: 1, invariant_inputs: 0 } iterating [%1, %3] (%0)"
                  "  cost 768  for OperationId(1)\n"
                  "    body (%4, %5)  cost 384\n"
                  "      %6 = Rearrange row_major(Rows, 4) -> amp_left(16, 4) (%4)  cost 64  for OperationId(0)\n"
                  "      %7 = Rearrange row_major(Rows, 4) -> amp_right(16, 4) (%5)  cost 128  for OperationId(0)\n"
                  "      %8 = Gemm { multiply: F16, accumulate: F32 } (%6, %7)  cost 128  for OperationId(0)\n"
                  "      %9 = Rearrange amp_output(4) -> row_major(Rows, 4) (%8)  cost 64  for OperationId(1)\n"
                  "    yield (%9)\n"
                  "outputs: %10\n"));
}

// Loops appended by hand through the general `operation`: the record is whatever the caller
// wrote. The baseline is sound (it carries "s" through a body that yields its argument); each row
// breaks one thing.
struct HandBuiltLoop {
  // One iteration, which the one-entry sequence "w" can supply.
  std::uint32_t count = 1;
  std::size_t carried = 1;
  std::size_t invariant = 0;
  std::vector<ValueSequenceId> iterated{ValueSequenceId{0}};
  // One argument for the carried value (10) and one for the sequence's element (11).
  std::vector<ValueId> arguments{ValueId{10}, ValueId{11}};
  std::vector<graph::Operation> operations;
  // Yielding the carried argument unchanged keeps the baseline free of body operations.
  std::vector<ValueId> yields{ValueId{10}};
  // ValueId 0 is `s`, the loop's only operand; one result shape is given per carried value below.
  std::vector<ValueId> inputs{ValueId{0}};
  std::vector<TensorShape> results{{16, 16}};
};

// A named change to the baseline loop and the lowering error it must cause; nullopt means lowering
// must succeed.
struct HandBuiltCase {
  std::string name;
  std::function<void(HandBuiltLoop&)> change;
  std::optional<LoweringError> error;
};

// Builds s (value 0), w (value 1) and the one-entry sequence "w" (sequence 0) around the record,
// then lowers with both inputs in F16 kRows. Shapes are registered only for the arguments and for
// 12 and 13, so a body result numbered 14 has none.
std::expected<MidGraph, LoweringError> lower_hand_built(const HandBuiltLoop& loop) {
  ComputeGraph graph;
  const ValueId s = *graph.host_input("s", {16, 16});
  const ValueId w = *graph.parameter("w", {16, 16});
  EXPECT_THAT(graph.value_sequence("w", {w}), IsOk());
  graph::Region body{loop.arguments, loop.operations, loop.yields, {}};
  for (const ValueId argument : loop.arguments) body.value_shapes.insert(argument, TensorShape{16, 16});
  for (const std::uint32_t result : {12u, 13u}) body.value_shapes.insert(ValueId{result}, TensorShape{16, 16});
  graph::Repeat record{loop.count, loop.carried, loop.invariant, loop.iterated, std::move(body)};
  // The graph is expected to accept each record, so every failure in the table comes from
  // lowering.
  EXPECT_THAT(graph.operation(std::move(record), loop.inputs, loop.results), IsOk());
  return lower(graph, LoweringConfig{4}.with_input(s, f16(kRows)).with_input(w, f16(kRows)), ToyCostModel{});
}

// A Gelu credited to OperationId 7 that reads `inputs` and defines `result`.
graph::Operation gelu(std::vector<ValueId> inputs, ValueId result) {
  return graph::Operation{OperationId{7}, std::move(inputs), {result}, OperationKind::Gelu{}};
}

// The repeat is the graph's only operation, OperationId 0, which every MalformedOperation names.
// Two rows traced: count 2 asks for a second entry of the one-entry sequence, and invariant 1 with
// carried 1 asks for two operands where the loop has one. The out-of-order row defines 13 before
// 12 and still lowers, so body numbering need not ascend.
TEST(LowerRepeat, HandBuiltLoopsAreCheckedBeforeTheyAreRead) {
  const LoweringError malformed = LoweringError::MalformedOperation{OperationId{0}};
  const HandBuiltCase cases[] = {
      {"baseline", [](HandBuiltLoop&) {}, std::nullopt},
      {"body using its own values", [](HandBuiltLoop& l) { l.operations = {gelu({ValueId{11}}, ValueId{12})}; },
       std::nullopt},
      {"body results out of order",
       [](HandBuiltLoop& l) {
         l.operations = {gelu({ValueId{10}}, ValueId{13}), gelu({ValueId{13}}, ValueId{12})};
       },
       std::nullopt},
      {"sequence the graph does not hold", [](HandBuiltLoop& l) { l.iterated = {ValueSequenceId{1}}; }, malformed},
      {"more iterations than entries", [](HandBuiltLoop& l) { l.count = 2; }, malformed},
      {"carried count beyond the inputs", [](HandBuiltLoop& l) { l.carried = 2; }, malformed},
      {"invariant count beyond the inputs", [](HandBuiltLoop& l) { l.invariant = 1; }, malformed},
      {"a yield too many", [](HandBuiltLoop& l) { l.yields.push_back(ValueId{10}); }, malformed},
      {"an argument too few", [](HandBuiltLoop& l) { l.arguments.pop_back(); }, malformed},
      {"an argument too many", [](HandBuiltLoop& l) { l.arguments.push_back(ValueId{12}); }, malformed},
      {"no result for the carried value", [](HandBuiltLoop& l) { l.results.clear(); }, malformed},
      {"body reading an outer value", [](HandBuiltLoop& l) { l.operations = {gelu({ValueId{0}}, ValueId{12})}; },
       LoweringError::UnknownValue{ValueId{0}}},
      {"body result without a shape", [](HandBuiltLoop& l) { l.operations = {gelu({ValueId{10}}, ValueId{14})}; },
       LoweringError::MissingShape{ValueId{14}}},
      {"yield from outside the body", [](HandBuiltLoop& l) { l.yields = {ValueId{0}}; },
       LoweringError::UnknownValue{ValueId{0}}},
  };
  for (const auto& [name, change, error] : cases) {
    SCOPED_TRACE(name);
    HandBuiltLoop loop;
    change(loop);
    const auto lowered = lower_hand_built(loop);
    if (error) {
      EXPECT_THAT(lowered, FailsWith(*error));
    } else {
      EXPECT_THAT(lowered, IsOk());
    }
  }
}

// Bodies at the same loop depth share one scope table in lowering, emptied between them: a later
// body still sees its own values only, whether its numbers lie above or below its sibling's.
TEST(LowerRepeat, SiblingBodiesSeeOnlyTheirOwnValues) {
  struct Case {
    std::string name;
    std::vector<ValueId> arguments;  // of the second body; the first has 10 and 11, result 12
    ValueId read;                    // by the second body's Gelu
    std::optional<LoweringError> error;
  };
  const Case cases[] = {
      {"own argument, numbered above", {ValueId{20}, ValueId{21}}, ValueId{21}, std::nullopt},
      {"own argument, numbered below", {ValueId{5}, ValueId{6}}, ValueId{6}, std::nullopt},
      {"first body's result", {ValueId{20}, ValueId{21}}, ValueId{12}, LoweringError::UnknownValue{ValueId{12}}},
      {"an outer value", {ValueId{20}, ValueId{21}}, ValueId{0}, LoweringError::UnknownValue{ValueId{0}}},
      {"first body's argument, from below",
       {ValueId{5}, ValueId{6}},
       ValueId{11},
       LoweringError::UnknownValue{ValueId{11}}},
  };
  // Carries its first argument through a body that applies Gelu to `read`, giving `result`.
  const auto record = [](std::vector<ValueId> arguments, ValueId read, ValueId result) {
    const ValueId carried = arguments.front();
    graph::Region body{arguments, {gelu({read}, result)}, {carried}, {}};
    for (const ValueId argument : arguments) body.value_shapes.insert(argument, TensorShape{16, 16});
    body.value_shapes.insert(result, TensorShape{16, 16});
    // Count 1 over sequence 0 with one carried value and no invariants. The arguments are the
    // carried value, then the element, and the body yields the carried value unchanged.
    return graph::Repeat{1, 1, 0, {ValueSequenceId{0}}, std::move(body)};
  };
  for (const auto& [name, arguments, read, error] : cases) {
    SCOPED_TRACE(name);
    ComputeGraph graph;
    const ValueId s = *graph.host_input("s", {16, 16});
    const ValueId w = *graph.parameter("w", {16, 16});
    ASSERT_THAT(graph.value_sequence("w", {w}), IsOk());
    const std::vector<TensorShape> carried_shape{{16, 16}};
    // The first loop carries `s`; the second loop carries the first loop's result.
    const auto first =
        graph.operation(record({ValueId{10}, ValueId{11}}, ValueId{11}, ValueId{12}), std::vector{s}, carried_shape);
    ASSERT_THAT(first, IsOk());
    // The second Gelu's result sits just above its arguments: 22 for 20 and 21, 7 for 5 and 6. The
    // "below" cases therefore lie wholly under the first body's 10 to 12.
    const ValueId result{arguments.back().number() + 1};
    ASSERT_THAT(graph.operation(record(arguments, read, result), *first, carried_shape), IsOk());
    const auto lowered =
        lower(graph, LoweringConfig{4}.with_input(s, f16(kRows)).with_input(w, f16(kRows)), ToyCostModel{});
    if (error) {
      EXPECT_THAT(lowered, FailsWith(*error));
    } else {
      EXPECT_THAT(lowered, IsOk());
    }
  }
}

// A body is lowered into a list that every body at its depth reuses, then moved to a list of its
// own length: a nested body and a sibling body after it keep their own operations, and no body
// list holds an unused slot.
TEST(LowerRepeat, EachBodyHoldsExactlyItsOwnOperations) {
  // A loop run once, carrying one [16, 16] value: its body's argument is numbered `first`, every
  // number up to the yield is a value of the body.
  const auto once = [](std::uint32_t first, std::vector<graph::Operation> operations, std::uint32_t yield) {
    graph::Region body{{ValueId{first}}, std::move(operations), {ValueId{yield}}, {}};
    for (std::uint32_t n = first; n <= yield; ++n) body.value_shapes.insert(ValueId{n}, TensorShape{16, 16});
    // No sequences and no invariants, so the body's only argument is the carried value.
    return graph::Repeat{1, 1, 0, {}, std::move(body)};
  };
  ComputeGraph graph;
  const ValueId s = *graph.host_input("s", {16, 16});
  const std::vector<TensorShape> carried_shape{{16, 16}};
  // A repeat written as a plain graph::Operation. Inside the outer body it reads 11 and defines
  // 12, and its own body uses 20 to 22.
  const graph::Operation inner{OperationId{8},
                               {ValueId{11}},
                               {ValueId{12}},
                               once(20, {gelu({ValueId{20}}, ValueId{21}), gelu({ValueId{21}}, ValueId{22})}, 22)};
  // Outer body: Gelu 10 → 11, then the nested loop 11 → 12.
  const auto outer =
      graph.operation(once(10, {gelu({ValueId{10}}, ValueId{11}), inner}, 12), std::vector{s}, carried_shape);
  ASSERT_THAT(outer, IsOk());
  // A sibling at the top level that carries the outer loop's result through a body of one Gelu, 30
  // → 31.
  ASSERT_THAT(graph.operation(once(30, {gelu({ValueId{30}}, ValueId{31})}, 31), *outer, carried_shape), IsOk());

  const auto lowered = lower(graph, LoweringConfig{4}.with_input(s, f16(kRows)), ToyCostModel{});
  ASSERT_THAT(lowered, IsOk());
  ASSERT_EQ(lowered->operations.size(), 2u);
  const auto body = [](const MidOperation& operation) -> const MidOperationList& {
    return std::get<MidRepeat>(operation.kind.alternative).body->operations;
  };
  const MidOperationList& outer_body = body(lowered->operations[0]);
  ASSERT_EQ(outer_body.size(), 2u);
  struct Row {
    const char* name;
    const MidOperationList& operations;
    std::size_t size;
  };
  // Expected sizes: the outer body holds its Gelu and the nested loop, the nested body its two
  // Gelus, and the sibling its one Gelu.
  const Row rows[] = {
      {"outer", outer_body, 2},
      {"nested", body(outer_body[1]), 2},
      {"sibling", body(lowered->operations[1]), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.operations.size(), row.size);
    EXPECT_EQ(row.operations.capacity(), 4u);  // a list of its own, one chunk: not the list it was lowered into
    // Every input is F16 kRows, so each body starts with its own Gelu kernel and not with a format
    // change.
    EXPECT_TRUE(std::holds_alternative<MidKernel>(row.operations[0].kind.alternative));
  }
  // The nested loop keeps the source it was given by hand, OperationId 8.
  EXPECT_EQ(outer_body[1].source, OperationId{8});
}

}  // namespace
}  // namespace vorn_codegen::mid

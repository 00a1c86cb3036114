// The passes on small graphs whose optimized form is written out in full, and the savings on the
// sample graphs.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builders.hpp"
#include "sample_graphs.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::mid {
namespace {

using graph::ComputeGraph;
using graph::ValueId;
using vorn::testing::IsOk;

const TensorFormat kF16Rows{Precision::F16{}, row_major(Sharding::Rows, 4)};
const TensorFormat kF32Rows{Precision::F32{}, row_major(Sharding::Rows, 4)};

MidGraph lowered(const ComputeGraph& graph, const LoweringConfig& config) {
  auto result = lower(graph, config, ToyCostModel{});
  EXPECT_THAT(result, IsOk());
  return *std::move(result);
}

// Both overloads of optimize give the same, with this report and this printed graph.
void expect_optimized(const MidGraph& before, const std::string& report, const std::string& text) {
  const Optimized optimized = optimize_explained(before, ToyCostModel{});
  EXPECT_EQ(optimize_explained(MidGraph(before), ToyCostModel{}), optimized);
  EXPECT_EQ(to_string(optimized.report), report);
  EXPECT_EQ(print(optimized.graph), text);
}

TEST(Optimize, SavingsOnTheSampleGraphs) {
  struct Row {
    std::string name;
    vorn::samples::Sample sample;
    std::string report;
  };
  const Row rows[] = {
      {"typical product", vorn::samples::typical_product(),
       "OptimizeReport { conversions_reused: 0, conversions_hoisted: 0, operations_removed: 0, "
       "loop_inputs_removed: 0, rounds: 1, cost_before: 2048, cost_after: 2048 }"},
      {"demo loop", vorn::samples::demo_loop(),
       "OptimizeReport { conversions_reused: 0, conversions_hoisted: 0, operations_removed: 0, "
       "loop_inputs_removed: 0, rounds: 1, cost_before: 864, cost_after: 864 }"},
      // Two of the three rearrangements of x to amp_left (2048 each) go; the bias's cast (48) and
      // rearrangement (32) run once instead of four times: 4096 + 3 * 80 = 4336 saved.
      {"transformer block", vorn::samples::transformer_block(),
       "OptimizeReport { conversions_reused: 2, conversions_hoisted: 2, operations_removed: 0, "
       "loop_inputs_removed: 2, rounds: 2, cost_before: 333632, cost_after: 329296 }"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MidGraph before = lowered(row.sample.graph, row.sample.config);
    const Optimized optimized = optimize_explained(before, ToyCostModel{});
    EXPECT_EQ(to_string(optimized.report), row.report);
    // Nothing to do leaves the lowering exactly as it was.
    if (optimized.report.cost_after == optimized.report.cost_before) {
      EXPECT_EQ(optimized.graph, before);
    }
  }
}

// x times two weights: lowering rearranges x to amp_left twice; the second goes.
TEST(Optimize, ReusesAConversionOfTheSameValueToTheSameType) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {16, 16});
  const ValueId w1 = *graph.parameter("w1", {16, 16});
  const ValueId w2 = *graph.parameter("w2", {16, 16});
  const ValueId first = *graph.gemm(x, w1);
  const ValueId second = *graph.gemm(x, w2);
  ASSERT_THAT(graph.set_outputs({first, second}), IsOk());
  const auto config = LoweringConfig{4}.with_input(x, kF16Rows).with_input(w1, kF16Rows).with_input(w2, kF16Rows);
  const MidGraph before = lowered(graph, config);
  ASSERT_EQ(before.estimated_cost, 640u);

  OptimizeReport report;
  const MidGraph reused = reuse_conversions(before, report);
  EXPECT_EQ(reused.estimated_cost, 576u);
  EXPECT_EQ(report.conversions_reused, 1u);
  EXPECT_EQ(print(renumber_values(reused)), print(optimize(before, ToyCostModel{})));
  EXPECT_EQ(print(optimize(before, ToyCostModel{})), R"(vorn.mid 1
cost 576
input "x" Host $0
input "w1" Parameter $1
input "w2" Parameter $2
value $0 [16, 16] F16:row_major(Rows,4) of %0
value $1 [16, 16] F16:row_major(Rows,4) of %1
value $2 [16, 16] F16:row_major(Rows,4) of %2
value $3 [16, 16] F16:amp_left(16,4) of %0
value $4 [16, 16] F16:amp_right(16,4) of %1
value $5 [16, 16] F16:amp_output(4) of %3
value $6 [16, 16] F16:amp_right(16,4) of %2
value $7 [16, 16] F16:amp_output(4) of %4
$3 = Rearrange row_major(Rows,4) -> amp_left(16,4) ($0)  cost 64  for @0
$4 = Rearrange row_major(Rows,4) -> amp_right(16,4) ($1)  cost 128  for @0
$5 = Gemm(F16, acc F32) ($3, $4)  cost 128  for @0
$6 = Rearrange row_major(Rows,4) -> amp_right(16,4) ($2)  cost 128  for @1
$7 = Gemm(F16, acc F32) ($3, $6)  cost 128  for @1
outputs ($5, $7)
)");
}

// A loop of count 3 multiplying its state by an F32 weight passed in as an invariant: the weight's
// cast (96) and rearrangement (128) leave the body, 1440 becomes 96 + 128 + 3 * 256 = 992, and
// the loop keeps only the last of the three invariants it had on the way (weight, cast, moved).
// A loop of three products of its state (F16) by an invariant weight (F32).
MidGraph lowered_weight_loop() {
  ComputeGraph graph;
  const ValueId state = *graph.host_input("state", {16, 16});
  const ValueId weight = *graph.parameter("weight", {16, 16});
  const auto results = graph.repeat(
      3, {state}, {weight}, {},
      [](graph::RegionBuilder& body,
         const graph::RepeatArguments& arguments) -> std::expected<std::vector<ValueId>, graph::GraphError> {
        const auto next = body.gemm(arguments.carried[0], arguments.invariants[0]);
        if (!next) return std::unexpected(next.error());
        return std::vector{*next};
      });
  EXPECT_THAT(results, IsOk());
  EXPECT_THAT(graph.set_outputs(*results), IsOk());
  return lowered(graph, LoweringConfig{4}.with_input(state, kF16Rows).with_input(weight, kF32Rows));
}

TEST(Optimize, HoistsConversionsOfInvariantInputsOutOfTheLoop) {
  const MidGraph before = lowered_weight_loop();
  OptimizeReport report;
  const MidGraph hoisted = hoist_invariant_conversions(before, report);
  EXPECT_THAT(verify(hoisted), IsOk());
  EXPECT_EQ(report.conversions_hoisted, 2u);
  const Optimized optimized = optimize_explained(before, ToyCostModel{});
  EXPECT_EQ(optimized.report.loop_inputs_removed, 2u);
  EXPECT_EQ(print(optimized.graph), R"(vorn.mid 1
cost 992
input "state" Host $0
input "weight" Parameter $1
value $0 [16, 16] F16:row_major(Rows,4) of %0
value $1 [16, 16] F32:row_major(Rows,4) of %1
value $2 [16, 16] F16:row_major(Rows,4) of %1
value $3 [16, 16] F16:amp_right(16,4) of %1
value $4 [16, 16] F16:row_major(Rows,4) of %2
value $5 [16, 16] F16:amp_right(16,4) of %3
value $6 [16, 16] F16:amp_left(16,4) of %2
value $7 [16, 16] F16:amp_output(4) of %4
value $8 [16, 16] F16:row_major(Rows,4) of %4
value $9 [16, 16] F16:row_major(Rows,4) of %5
$2 = CastPrecision F32 -> F16 ($1)  cost 96  for @0
$3 = Rearrange row_major(Rows,4) -> amp_right(16,4) ($2)  cost 128  for @0
$9 = Repeat x3 carried 1 invariant 1 ($0, $3)  cost 768  for @1
  body ($4, $5)  cost 256
    $6 = Rearrange row_major(Rows,4) -> amp_left(16,4) ($4)  cost 64  for @0
    $7 = Gemm(F16, acc F32) ($6, $5)  cost 128  for @0
    $8 = Rearrange amp_output(4) -> row_major(Rows,4) ($7)  cost 64  for @1
  yield ($8)
outputs ($9)
)");
}

TEST(Optimize, RemovesWhatReachesNoOutputAndNoYield) {
  const vorn::samples::Sample sample = vorn::samples::demo_loop();
  MidGraph graph = lowered(sample.graph, sample.config);
  graph.outputs = {graph.inputs[0].value};
  OptimizeReport report;
  const MidGraph removed = renumber_values(remove_dead_values(graph, report));
  EXPECT_EQ(report.operations_removed, 6u);  // the cast, the loop and its four body operations
  EXPECT_EQ(print(removed), R"(vorn.mid 1
cost 0
input "state" Host $0
input "weight.0" Parameter $1
input "weight.1" Parameter $2
value $0 [16, 16] F16:row_major(Rows,4) of %0
value $1 [16, 16] F16:row_major(Rows,4) of %1
value $2 [16, 16] F32:row_major(Rows,4) of %2
outputs ($0)
)");
}

// A loop that ignores one invariant, a Gelu whose result only that invariant takes, and a cast
// that leaves the loop: once the loop's unused arguments are gone (the ignored one and, after
// hoisting, the weight's), the Gelu (96) reaches nothing and goes too. Both overloads agree.
TEST(Optimize, RemovesWhatAnUnusedLoopArgumentAloneKeptAlive) {
  ComputeGraph graph;
  const ValueId state = *graph.host_input("state", {16, 16});
  const ValueId weight = *graph.parameter("weight", {16, 16});
  const ValueId ignored = *graph.inferred_result(graph::OperationKind::Gelu{}, {state});
  const auto results = graph.repeat(
      2, {state}, {ignored, weight}, {},
      [](graph::RegionBuilder& body,
         const graph::RepeatArguments& arguments) -> std::expected<std::vector<ValueId>, graph::GraphError> {
        const auto next =
            body.inferred_result(graph::OperationKind::Add{}, {arguments.carried[0], arguments.invariants[1]});
        if (!next) return std::unexpected(next.error());
        return std::vector{*next};
      });
  ASSERT_THAT(results, IsOk());
  ASSERT_THAT(graph.set_outputs(*results), IsOk());
  const MidGraph before = lowered(graph, LoweringConfig{4}.with_input(state, kF16Rows).with_input(weight, kF32Rows));

  expect_optimized(before,
                   "OptimizeReport { conversions_reused: 0, conversions_hoisted: 1, operations_removed: 1, "
                   "loop_inputs_removed: 2, rounds: 2, cost_before: 320, cost_after: 128 }",
                   R"(vorn.mid 1
cost 128
input "state" Host $0
input "weight" Parameter $1
value $0 [16, 16] F16:row_major(Rows,4) of %0
value $1 [16, 16] F32:row_major(Rows,4) of %1
value $2 [16, 16] F16:row_major(Rows,4) of %1
value $3 [16, 16] F16:row_major(Rows,4) of %3
value $4 [16, 16] F16:row_major(Rows,4) of %5
value $5 [16, 16] F16:row_major(Rows,4) of %6
value $6 [16, 16] F16:row_major(Rows,4) of %7
$2 = CastPrecision F32 -> F16 ($1)  cost 96  for @1
$6 = Repeat x2 carried 1 invariant 1 ($0, $2)  cost 32  for @2
  body ($3, $4)  cost 16
    $5 = Add ($3, $4)  cost 16  for @1
  yield ($5)
outputs ($6)
)");
}

// Dropping the loop's unused sequence leaves the rearrangement that only it read without a use:
// one optimize must remove it too (a fuzzed lowering, once optimized to a graph a second optimize
// still changed).
TEST(Optimize, DropsTheConversionThatOnlyADroppedSequenceRead) {
  const auto before = parse(R"(vorn.mid 1
cost 41
input "a" Host $0
input "b" Host $1
input "c" Host $2
value $0 [4, 4] F16:amp_left(16,4) of %0
value $1 [4] F32:amp_left(16,4) of %1
value $2 [4, 4] F16:row_major(Rows,4) of %2
value $3 [4, 4] F16:row_major(Heads,4) of %2
value $4 [4, 4] F16:row_major(Heads,4) of %2
value $5 [4, 4] F16:row_major(Heads,4) of %2
value $6 [4, 4] F16:row_major(Heads,4) of %3
value $7 [4, 4] F16:row_major(Heads,4) of %4
value $8 [4, 4] F16:amp_left(16,4) of %2
value $9 [4] F32:amp_left(16,4) of %1000
value $10 [4, 4] F16:amp_left(16,4) of %1001
value $11 [4] F32:amp_left(16,4) of %5
value $12 [4] F32:amp_left(16,4) of %6
value $13 [4, 4] F16:row_major(Heads,4) of %7
$3 = Rearrange row_major(Rows,4) -> row_major(Heads,4) ($2)  cost 8  for @0
$4 = Rearrange row_major(Rows,4) -> row_major(Heads,4) ($2)  cost 8  for @0
$5 = Rearrange row_major(Rows,4) -> row_major(Heads,4) ($2)  cost 8  for @0
$6 = FlashAttention(acc F32) ($3, $4, $5)  cost 4  for @0
$7 = FlashAttention(acc F32) ($6, $6, $6)  cost 4  for @1
$8 = Rearrange row_major(Rows,4) -> amp_left(16,4) ($2)  cost 4  for @2
$11 = Repeat x2 carried 1 invariant 0 iterating [$0, $8] ($1)  cost 0  for @2
  body ($9, $10)  cost 0
  yield ($9)
$12 = Add ($11, $11)  cost 1  for @3
$13 = FlashAttention(acc F32) ($7, $7, $6)  cost 4  for @4
outputs ($13, $12)
)");
  ASSERT_THAT(before, IsOk());
  const Optimized optimized = optimize_explained(*before, ToyCostModel{});
  EXPECT_EQ(to_string(optimized.report),
            "OptimizeReport { conversions_reused: 2, conversions_hoisted: 0, operations_removed: 1, "
            "loop_inputs_removed: 1, rounds: 2, cost_before: 41, cost_after: 21 }");
  EXPECT_EQ(optimize(optimized.graph, ToyCostModel{}), optimized.graph);
  EXPECT_EQ(optimize(MidGraph(*before), ToyCostModel{}), optimized.graph);
}

// The same one loop deeper: the inner loop's unused sequence alone reads the outer body's
// rearrangement of its state, which goes with it in one optimize.
TEST(Optimize, DropsTheConversionThatOnlyAnInnerLoopsDroppedSequenceRead) {
  const auto before = parse(R"(vorn.mid 1
cost 16
input "a" Host $0
value $0 [4, 4] F16:row_major(Rows,4) of %0
value $1 [4, 4] F16:row_major(Rows,4) of %1000
value $2 [4, 4] F16:row_major(Heads,4) of %0
value $3 [4, 4] F16:row_major(Rows,4) of %1001
value $4 [4, 4] F16:row_major(Heads,4) of %1002
value $5 [4, 4] F16:row_major(Rows,4) of %1
value $6 [4, 4] F16:row_major(Rows,4) of %2
$6 = Repeat x2 carried 1 invariant 0 ($0)  cost 16  for @1
  body ($1)  cost 8
    $2 = Rearrange row_major(Rows,4) -> row_major(Heads,4) ($1)  cost 8  for @0
    $5 = Repeat x2 carried 1 invariant 0 iterating [$2, $2] ($1)  cost 0  for @0
      body ($3, $4)  cost 0
      yield ($3)
  yield ($5)
outputs ($6)
)");
  ASSERT_THAT(before, IsOk());
  expect_optimized(*before,
                   "OptimizeReport { conversions_reused: 0, conversions_hoisted: 0, operations_removed: 1, "
                   "loop_inputs_removed: 1, rounds: 1, cost_before: 16, cost_after: 0 }",
                   R"(vorn.mid 1
cost 0
input "a" Host $0
value $0 [4, 4] F16:row_major(Rows,4) of %0
value $1 [4, 4] F16:row_major(Rows,4) of %1000
value $2 [4, 4] F16:row_major(Rows,4) of %1001
value $3 [4, 4] F16:row_major(Rows,4) of %1
value $4 [4, 4] F16:row_major(Rows,4) of %2
$4 = Repeat x2 carried 1 invariant 0 ($0)  cost 0  for @1
  body ($1)  cost 0
    $3 = Repeat x2 carried 1 invariant 0 ($1)  cost 0  for @0
      body ($2)  cost 0
      yield ($2)
  yield ($3)
outputs ($4)
)");
}

// The weight's conversions leave a loop whose result reaches nothing, and the weight's argument
// goes unused: the loop goes whole, the conversions with it, and its arguments are not counted
// as removed on their own. Both overloads agree.
TEST(Optimize, RemovesADeadLoopThatHoistingLeftArgumentsUnusedIn) {
  MidGraph before = lowered_weight_loop();
  before.outputs = {before.inputs[0].value};
  expect_optimized(before,
                   "OptimizeReport { conversions_reused: 0, conversions_hoisted: 2, operations_removed: 6, "
                   "loop_inputs_removed: 0, rounds: 2, cost_before: 1440, cost_after: 0 }",
                   R"(vorn.mid 1
cost 0
input "state" Host $0
input "weight" Parameter $1
value $0 [16, 16] F16:row_major(Rows,4) of %0
value $1 [16, 16] F32:row_major(Rows,4) of %1
outputs ($0)
)");
}

TEST(Optimize, CostsSaturateAsLoweringsDo) {
  const vorn::samples::Sample sample = vorn::samples::transformer_block();
  const MidGraph optimized = optimize(lowered(sample.graph, sample.config), testing::MaxCostModel{});
  EXPECT_THAT(verify(optimized), IsOk());
  EXPECT_EQ(optimized.estimated_cost, testing::MaxCostModel::kMax);
}

TEST(Optimize, LeavesAGraphThatDoesNotVerifyAsItIs) {
  const vorn::samples::Sample sample = vorn::samples::transformer_block();
  MidGraph graph = lowered(sample.graph, sample.config);
  graph.operations.back().inputs.front() = MidValueId{1'000'000};  // outside the table
  OptimizeReport report;
  EXPECT_EQ(reuse_conversions(graph, report), graph);
  EXPECT_EQ(hoist_invariant_conversions(graph, report), graph);
  EXPECT_EQ(remove_dead_values(graph, report), graph);
  EXPECT_EQ(renumber_values(graph), graph);
  EXPECT_EQ(recompute_costs(graph, ToyCostModel{}), graph);
  EXPECT_EQ(report, OptimizeReport{});
  const Optimized optimized = optimize_explained(graph, ToyCostModel{});
  EXPECT_EQ(optimized.graph, graph);
  EXPECT_EQ(to_string(optimized.report),
            "OptimizeReport { conversions_reused: 0, conversions_hoisted: 0, operations_removed: 0, "
            "loop_inputs_removed: 0, rounds: 0, cost_before: 333632, cost_after: 333632 }");
}

}  // namespace
}  // namespace vorn_codegen::mid

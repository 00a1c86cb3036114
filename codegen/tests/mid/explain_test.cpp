/*
 * Tests the decision log that lower fills when it is given a DecisionLog, and the text that
 * explain renders from that log. Each test builds a ComputeGraph, lowers it with a LoweringConfig
 * and a ToyCostModel, and then inspects the PlanDecision entries. Each entry is checked for its
 * operation, its priced candidates, the chosen index and the DecisionReason. The tests also check
 * that logging leaves the lowering result unchanged, and that a failed lowering still keeps the
 * decisions recorded before the error.
 */
#include <cstdint>
#include <fstream>
#include <sstream>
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
using graph::OperationId;
using graph::ValueId;
using testing::f16;
using testing::f32;
using testing::kGemmF16;
using testing::kGemmF32;
using vorn::testing::FailsWith;

// A row-major layout sharded by rows over 4 tiles, used as the layout of every input format in
// this file.
const Layout kRows = row_major(Sharding::Rows, 4);

// Reads the example graph file under VORN_EXAMPLES_DIR into one string and parses it. A parse
// failure is recorded as a non-fatal failure and yields an empty graph, so the calling test keeps
// running and fails on its own checks instead of dereferencing an empty result.
ComputeGraph example_block() {
  std::ifstream file(VORN_EXAMPLES_DIR "/formats/block.graph");
  std::ostringstream text;
  text << file.rdbuf();
  auto graph = graph::parse(text.str());
  EXPECT_TRUE(graph.has_value());
  return graph ? *std::move(graph) : ComputeGraph{};
}

// Gives each graph input, in input order, the same format by chaining with_input on a config built
// with 4.
LoweringConfig every_input(const ComputeGraph& graph, const TensorFormat& format) {
  LoweringConfig config{4};
  for (const graph::GraphInput& input : graph.inputs()) config = std::move(config).with_input(input.value, format);
  return config;
}

// An observer changes nothing of the result, whatever the configuration.
TEST(Explain, ObservedLoweringReturnsExactlyWhatLowerReturns) {
  const ComputeGraph block = example_block();
  const ToyCostModel model;
  // There are three configurations: all F16, all F32, and F16 with a heads-sharded two-tile
  // layout.
  for (const LoweringConfig& config : {every_input(block, f16(kRows)), every_input(block, f32(kRows)),
                                       every_input(block, f16(row_major(Sharding::Heads, 2)))}) {
    // Names the configuration in any failure message from this iteration.
    SCOPED_TRACE(to_string(config));
    DecisionLog log;
    // Compares the logging overload against the plain one, so the log may record decisions but
    // must not change the result.
    EXPECT_EQ(lower(block, config, model, log), lower(block, config, model));
    // Every kernel operation once, in lowering order; the loop itself has no plans.
    std::vector<std::uint32_t> operations;
    // Collects the operation number of each decision in the order the decisions were recorded.
    for (const PlanDecision& decision : log.decisions) operations.push_back(decision.operation.number());
    EXPECT_THAT(operations, ::testing::ElementsAre(0, 1, 2, 3, 4, 5, 6));
  }
}

// a + b with a in F16 and b in F32: either common format costs one cast, so the prices tie and
// the earlier candidate wins.
TEST(Explain, RecordsEveryCandidatesPricesAndATieBrokenByOrder) {
  ComputeGraph graph;
  const ValueId a = *graph.host_input("a", {8, 8});
  const ValueId b = *graph.host_input("b", {8, 8});
  ASSERT_TRUE(graph.set_outputs({*graph.add(a, b)}).has_value());
  DecisionLog log;
  // ValueId 0 and 1 are a and b, in the order they were created.
  const auto config = LoweringConfig{4}.with_input(ValueId{0}, f16(kRows)).with_input(ValueId{1}, f32(kRows));
  ASSERT_TRUE(lower(graph, config, ToyCostModel{}, log).has_value());
  // Both candidates total 28: a kernel cost of 4, plus conversions of 0 + 24 for the F16 plan (b
  // is converted) or 24 + 0 for the F32 plan (a is converted). With equal totals, index 0 is
  // chosen.
  const PlanDecision expected{OperationId{0},
                              {PricedPlan{MidKernel::Add{}, {f16(kRows), f16(kRows)}, f16(kRows), 4, {0, 24}, 28},
                               PricedPlan{MidKernel::Add{}, {f32(kRows), f32(kRows)}, f32(kRows), 4, {24, 0}, 28}},
                              0,
                              DecisionReason::TieBrokenByOrder};
  EXPECT_THAT(log.decisions, ::testing::ElementsAre(expected));
  // Each decision prints a header line and then one row per candidate, with * marking the chosen
  // one. Columns are padded to the widest formats entry.
  EXPECT_EQ(
      explain(log.decisions),
      "@0: 2 candidates, chose 0 (TieBrokenByOrder)\n"
      "  plan  kernel  formats                                                                kernel  conversions  "
      "total\n"
      "  0 *   Add     F16:row_major(Rows,4), F16:row_major(Rows,4) -> F16:row_major(Rows,4)  4       0 + 24       28\n"
      "  1     Add     F32:row_major(Rows,4), F32:row_major(Rows,4) -> F32:row_major(Rows,4)  4       24 + 0       "
      "28\n");
}

// A matrix product whose F32 plan is listed first still goes to the cheaper F16 plan, and the
// reason says it was cheaper, not first.
TEST(Explain, CheaperLaterCandidateWinsAsCheapest) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {32, 64});
  const ValueId w = *graph.parameter("w", {64, 16});
  ASSERT_TRUE(graph.set_outputs({*graph.gemm(x, w)}).has_value());
  LoweringConfig config = every_input(graph, f16(kRows));
  // F32 is listed before F16, so the cheaper plan is the later candidate and cannot win by order.
  config.gemm_precisions = {Precision::F32{}, Precision::F16{}};
  DecisionLog log;
  ASSERT_TRUE(lower(graph, config, ToyCostModel{}, log).has_value());
  ASSERT_EQ(log.decisions.size(), 1u);
  const PlanDecision& decision = log.decisions.front();
  ASSERT_EQ(decision.candidates.size(), 2u);
  EXPECT_EQ(decision.candidates[0].kernel, kGemmF32);
  EXPECT_EQ(decision.candidates[1].kernel, kGemmF16);
  EXPECT_EQ(decision.chosen, 1u);
  EXPECT_EQ(decision.reason, DecisionReason::Cheapest);
  EXPECT_LT(decision.candidates[1].total, decision.candidates[0].total);
  // Each candidate carries one conversion cost per gemm operand, and its total is exactly the
  // kernel cost plus both of them.
  for (const PricedPlan& plan : decision.candidates) {
    ASSERT_EQ(plan.conversion_costs.size(), 2u);
    EXPECT_EQ(plan.total, plan.kernel_cost + plan.conversion_costs[0] + plan.conversion_costs[1]);
  }
}

// A lowering that fails has told the decisions it made before the failure.
TEST(Explain, FailedLoweringHasToldTheDecisionsBeforeTheError) {
  ComputeGraph graph;
  const ValueId a = *graph.host_input("a", {8, 8});
  const ValueId sum = *graph.add(a, a);
  // The addition is OperationId 0 and the gemm on its result is OperationId 1.
  ASSERT_TRUE(graph.set_outputs({*graph.gemm(sum, sum)}).has_value());
  LoweringConfig config = every_input(graph, f16(kRows));
  // With no gemm precisions, the gemm has no plan to choose from.
  config.gemm_precisions = {};
  DecisionLog log;
  EXPECT_THAT(lower(graph, config, ToyCostModel{}, log), FailsWith(LoweringError::NoCandidate{OperationId{1}}));
  // Only the addition's decision was logged before the gemm failed.
  ASSERT_EQ(log.decisions.size(), 1u);
  EXPECT_EQ(log.decisions.front().operation, OperationId{0});
}

}  // namespace
}  // namespace vorn_codegen::mid

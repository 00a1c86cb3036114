// The passes are sound, checked over the random hand-built graphs of <vorn/testing/random_graph.hpp>
// that the graph verifier accepts, lowered with every input in a random format: lowerings verify;
// every pass and optimize keep the graph valid, never raise its cost and compute the same outputs
// (vorn/testing/mid_terms.hpp); optimize is idempotent.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "random_lowerings.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/testing/expected.hpp"
#include "vorn/testing/mid_terms.hpp"
#include "vorn/testing/random_graph.hpp"

namespace vorn_codegen::mid {
namespace {

using vorn::testing::IsOk;

struct Case {
  std::string name;
  MidGraph lowered;
};

// The lowerings of the graphs of `seed` that the graph verifier accepts.
std::vector<Case> lowerings(std::uint32_t seed, int graphs) {
  std::vector<Case> cases;
  for_each_lowering(seed, graphs, [&](int n, MidGraph lowered) {
    cases.push_back(
        {"seed " + std::to_string(seed) + ", graph " + std::to_string(n) + ":\n" + print(lowered), std::move(lowered)});
  });
  return cases;
}

std::vector<TensorType> output_types(const MidGraph& graph) {
  std::vector<TensorType> types;
  for (const MidValueId output : graph.outputs) types.push_back(graph.values[output.index()].tensor_type);
  return types;
}

// `after` verifies, costs no more than `before`, and computes the same outputs of the same types.
void expect_sound(const MidGraph& before, const MidGraph& after) {
  ASSERT_THAT(verify(after), IsOk()) << print(after);
  EXPECT_LE(after.estimated_cost, before.estimated_cost);
  vorn::testing::MidTerms terms;
  EXPECT_EQ(terms.outputs(before), terms.outputs(after)) << print(after);
  EXPECT_EQ(output_types(before), output_types(after));
}

class OptimizeProperty : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(OptimizeProperty, LoweringsVerifyAndAlreadyReadAsRenumbered) {
  for (const Case& sample : lowerings(GetParam(), 2000)) {
    SCOPED_TRACE(sample.name);
    ASSERT_THAT(verify(sample.lowered), IsOk());
    ASSERT_EQ(renumber_values(sample.lowered), sample.lowered);
  }
}

TEST_P(OptimizeProperty, EveryPassAndOptimizeAreSound) {
  const ToyCostModel model;
  OptimizeReport passes;
  OptimizeReport total;
  for (const Case& sample : lowerings(GetParam(), 2000)) {
    SCOPED_TRACE(sample.name);
    const MidGraph& lowered = sample.lowered;
    expect_sound(lowered, reuse_conversions(lowered, passes));
    expect_sound(lowered, hoist_invariant_conversions(lowered, passes));
    expect_sound(lowered, remove_dead_values(lowered, passes));

    const Optimized optimized = optimize_explained(lowered, model);
    expect_sound(lowered, optimized.graph);
    EXPECT_EQ(optimize_explained(MidGraph(lowered), model), optimized);
    // optimize is the public passes in turn, renumbered and priced.
    OptimizeReport steps;
    EXPECT_EQ(recompute_costs(renumber_values(remove_dead_values(
                                  reuse_conversions(hoist_invariant_conversions(lowered, steps), steps), steps)),
                              model),
              optimized.graph);
    steps.rounds = optimized.report.rounds;
    steps.cost_before = optimized.report.cost_before;
    steps.cost_after = optimized.report.cost_after;
    EXPECT_EQ(steps, optimized.report);
    EXPECT_EQ(optimized.report.cost_after, optimized.graph.estimated_cost);
    EXPECT_EQ(optimize(optimized.graph, model), optimized.graph);
    // One round of the passes reaches the fixed point: the next hoists and reuses nothing.
    OptimizeReport again;
    const MidGraph round =
        remove_dead_values(reuse_conversions(hoist_invariant_conversions(lowered, passes), passes), passes);
    EXPECT_EQ(reuse_conversions(hoist_invariant_conversions(round, again), again), round);
    EXPECT_EQ(again, OptimizeReport{});
    EXPECT_EQ(recompute_costs(optimized.graph, model), optimized.graph);
    total.conversions_reused += optimized.report.conversions_reused;
    total.conversions_hoisted += optimized.report.conversions_hoisted;
    total.operations_removed += optimized.report.operations_removed;
    total.loop_inputs_removed += optimized.report.loop_inputs_removed;
    if (::testing::Test::HasFailure()) return;
  }
  // Every pass finds work in these graphs, so the checks above see each one change something.
  EXPECT_GT(total.conversions_reused, 10u);
  EXPECT_GT(total.conversions_hoisted, 10u);
  EXPECT_GT(total.operations_removed, 10u);
  EXPECT_GT(total.loop_inputs_removed, 10u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, OptimizeProperty, ::testing::Values(1u, 2u, 3u, 20261213u));

}  // namespace
}  // namespace vorn_codegen::mid

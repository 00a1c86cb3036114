// optimize takes any MidGraph, also loops nested by hand far deeper than lowering goes: every walk
// of the passes keeps its work list on the heap, so each runs here on a small native stack.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builders.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/testing/expected.hpp"
#include "vorn/testing/small_stack.hpp"

namespace vorn_codegen::mid {
namespace {

using testing::cast;
using testing::f16;
using testing::f32;
using testing::ids;
using vorn::testing::IsOk;
using vorn::testing::on_small_stack;

constexpr std::size_t kLevels = 100'000;

// `levels` loops of count 1, each carrying the state $0 and passing the weight $1 on as an
// invariant; the innermost body casts the weight to F16 (cost 5) and uses the cast nowhere.
// Level k's body arguments are $(3k - 1) (state) and $(3k) (weight), its result $(3k + 1).
MidGraph nested_loops(std::size_t levels) {
  const TensorFormat format = f32(row_major(Sharding::Rows, 4));
  const auto number = [](std::size_t n) { return static_cast<std::uint32_t>(n); };
  MidGraph graph;
  graph.inputs = {MidInput{"state", graph::GraphInputKind::Host, MidValueId{0}},
                  MidInput{"weight", graph::GraphInputKind::Parameter, MidValueId{1}}};
  graph.values.push_back(testing::value(0, {{2, 2}}, format, 0));
  graph.values.push_back(testing::value(1, {{2, 2}}, format, 1));
  for (std::size_t k = 1; k <= levels; ++k) {
    graph.values.push_back(testing::value(number(3 * k - 1), {{2, 2}}, format, 0));
    graph.values.push_back(testing::value(number(3 * k), {{2, 2}}, format, 1));
    graph.values.push_back(testing::value(number(3 * k + 1), {{2, 2}}, format, 0));
  }
  const std::uint32_t converted = number(3 * levels + 2);
  graph.values.push_back(testing::value(converted, {{2, 2}}, f16(row_major(Sharding::Rows, 4)), 1));

  MidRegion body;
  body.arguments = ids({number(3 * levels - 1), number(3 * levels)});
  body.operations.push_back(cast(0, number(3 * levels), converted, Precision::F32{}, Precision::F16{}, 5));
  body.yields = ids({number(3 * levels - 1)});
  body.estimated_cost = 5;
  // From the innermost loop out, each loop moved into the body around it.
  for (std::size_t k = levels; k >= 1; --k) {
    const std::uint32_t state = k == 1 ? 0 : number(3 * k - 4);
    const std::uint32_t weight = k == 1 ? 1 : number(3 * k - 3);
    MidOperation loop{graph::OperationId{number(k)}, ids({state, weight}), ids({number(3 * k + 1)}),
                      MidRepeat{1, 1, 1, {}, vorn::support::Box<MidRegion>(std::move(body))}, 5};
    if (k == 1) {
      graph.operations.push_back(std::move(loop));
      break;
    }
    body = MidRegion{};
    body.arguments = ids({state, weight});
    body.operations.push_back(std::move(loop));
    body.yields = ids({number(3 * k + 1)});
    body.estimated_cost = 5;
  }
  graph.outputs = ids({4});
  graph.estimated_cost = 5;
  return graph;
}

// The loop levels of `graph` and the most operands any of them has.
std::pair<std::size_t, std::size_t> levels_and_widest(const MidGraph& graph) {
  std::size_t levels = 0;
  std::size_t widest = 0;
  const MidOperationList* list = &graph.operations;
  while (!list->empty()) {
    const MidOperation& last = list->back();
    const auto* loop = std::get_if<MidRepeat>(&last.kind.alternative);
    if (loop == nullptr) break;
    ++levels;
    widest = std::max(widest, last.inputs.size());
    list = &loop->body->operations;
  }
  return {levels, widest};
}

// The cast leaves every loop, and then it and the invariants it left behind are dead: what stays
// is the state carried down 100,000 levels.
TEST(OptimizeDepth, OptimizesLoopsNestedAHundredThousandDeep) {
  on_small_stack([] {
    const MidGraph graph = nested_loops(kLevels);
    ASSERT_THAT(verify(graph), IsOk());
    const Optimized optimized = optimize_explained(graph, ToyCostModel{});
    EXPECT_EQ(to_string(optimized.report),
              "OptimizeReport { conversions_reused: 0, conversions_hoisted: 100000, operations_removed: 1, "
              "loop_inputs_removed: 200000, rounds: 2, cost_before: 5, cost_after: 0 }");
    EXPECT_THAT(verify(optimized.graph), IsOk());
    EXPECT_EQ(levels_and_widest(optimized.graph), std::make_pair(kLevels, std::size_t{1}));
    EXPECT_EQ(optimized.graph.values.size(), 2 * kLevels + 2);
    EXPECT_EQ(optimize(optimized.graph, ToyCostModel{}), optimized.graph);
  });
}

TEST(OptimizeDepth, EveryPassTakesLoopsNestedAHundredThousandDeep) {
  struct Case {
    std::string pass;
    std::function<MidGraph(const MidGraph&, OptimizeReport&)> run;
    std::string report;
    std::size_t widest;  // the most operands a loop has afterwards
  };
  const Case cases[] = {
      {"reuse", reuse_conversions,
       "OptimizeReport { conversions_reused: 0, conversions_hoisted: 0, operations_removed: 0, "
       "loop_inputs_removed: 0, rounds: 0, cost_before: 0, cost_after: 0 }",
       2},
      {"hoist", hoist_invariant_conversions,
       "OptimizeReport { conversions_reused: 0, conversions_hoisted: 100000, operations_removed: 0, "
       "loop_inputs_removed: 0, rounds: 0, cost_before: 0, cost_after: 0 }",
       3},
      {"dead", remove_dead_values,
       "OptimizeReport { conversions_reused: 0, conversions_hoisted: 0, operations_removed: 1, "
       "loop_inputs_removed: 100000, rounds: 0, cost_before: 0, cost_after: 0 }",
       1},
      {"renumber", [](const MidGraph& graph, OptimizeReport&) { return renumber_values(graph); },
       "OptimizeReport { conversions_reused: 0, conversions_hoisted: 0, operations_removed: 0, "
       "loop_inputs_removed: 0, rounds: 0, cost_before: 0, cost_after: 0 }",
       2},
      {"recompute", [](const MidGraph& graph, OptimizeReport&) { return recompute_costs(graph, ToyCostModel{}); },
       "OptimizeReport { conversions_reused: 0, conversions_hoisted: 0, operations_removed: 0, "
       "loop_inputs_removed: 0, rounds: 0, cost_before: 0, cost_after: 0 }",
       2},
  };
  on_small_stack([&] {
    const MidGraph graph = nested_loops(kLevels);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.pass);
      OptimizeReport report;
      const MidGraph result = c.run(graph, report);
      EXPECT_EQ(to_string(report), c.report);
      EXPECT_THAT(verify(result), IsOk());
      EXPECT_EQ(levels_and_widest(result), std::make_pair(kLevels, c.widest));
    }
  });
}

}  // namespace
}  // namespace vorn_codegen::mid

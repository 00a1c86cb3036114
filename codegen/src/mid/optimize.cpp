#include "vorn/codegen/mid/optimize.hpp"

#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lowering.hpp"
#include "optimize_passes.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::mid {
namespace detail {

void sum_loop(MidOperation& operation) {
  auto& loop = std::get<MidRepeat>(operation.kind.alternative);
  loop.body->estimated_cost = total_cost(loop.body->operations);
  operation.estimated_cost = repeat_cost(loop.body->estimated_cost, loop.count);
}

void resum_costs(MidGraph& graph) {
  walk_nested<false>(
      graph.operations, [](Operations&) {},
      [](MidOperation& operation, std::size_t) {
        return std::holds_alternative<MidRepeat>(operation.kind.alternative);
      },
      sum_loop, [](Operations&) {});
  graph.estimated_cost = total_cost(graph.operations);
}

void recompute_costs_in_place(MidGraph& graph, const CostModel& model) {
  Pricing pricing(model);
  const auto type_of = [&](MidValueId value) -> const TensorType& { return graph.values[value.index()].tensor_type; };
  walk_nested<false>(
      graph.operations, [](Operations&) {},
      [&](MidOperation& operation, std::size_t) {
        if (std::holds_alternative<MidRepeat>(operation.kind.alternative)) return true;
        operation.estimated_cost = pricing.price(operation, type_of);
        return false;
      },
      sum_loop, [](Operations&) {});
  graph.estimated_cost = total_cost(graph.operations);
}

}  // namespace detail

namespace {

// A pass on a copy, its sums brought up to date; a graph that does not verify comes back as it is.
template <class Pass>
MidGraph on_copy(const MidGraph& graph, Pass pass) {
  if (!detail::verifies(graph)) return graph;
  MidGraph copy = graph;
  pass(copy);
  detail::resum_costs(copy);
  return copy;
}

}  // namespace

MidGraph reuse_conversions(const MidGraph& graph, OptimizeReport& report) {
  return on_copy(graph, [&](MidGraph& copy) { detail::reuse_conversions_in_place(copy, report); });
}

MidGraph hoist_invariant_conversions(const MidGraph& graph, OptimizeReport& report) {
  return on_copy(graph, [&](MidGraph& copy) { detail::hoist_invariant_conversions_in_place(copy, report); });
}

MidGraph remove_dead_values(const MidGraph& graph, OptimizeReport& report) {
  return on_copy(graph, [&](MidGraph& copy) {
    detail::remove_dead_values_in_place(copy, detail::ValueView(copy.values), report);
  });
}

MidGraph renumber_values(const MidGraph& graph) {
  return on_copy(graph, [](MidGraph& copy) { detail::renumber_values_in_place(copy, detail::ValueView(copy.values)); });
}

MidGraph recompute_costs(const MidGraph& graph, const CostModel& model) {
  return on_copy(graph, [&](MidGraph& copy) { detail::recompute_costs_in_place(copy, model); });
}

namespace {

// optimize on `result`, whose list is empty and written from `source` (the caller's, or one given
// up), its other parts but the values already those of the input; `values` holds the input's. With
// `check`, the input is checked as it is read (the caller's list only: a refused graph stays whole);
// returns false if it does not verify.
template <class Source>
bool optimize_into(Optimized& optimized, detail::ValueView& values, Source&& source, detail::Check* check,
                   const CostModel& model) {
  MidGraph& result = optimized.graph;
  OptimizeReport& report = optimized.report;
  // Hoisting first, so that reuse meets what left the loops beside what was converted outside.
  // One round reaches the fixed point. Hoisting takes every conversion whose operand is an
  // invariant argument, chains included, out of every loop it is invariant in. Reuse points a
  // use only at an earlier conversion's result, never at an argument, so no body conversion
  // becomes hoistable; and it rewrites each operand before it looks the conversion up, so no two
  // equal conversions remain. Removal only takes away. A second round would hoist and reuse
  // nothing: it is counted, as the one that confirms the fixed point, but not walked (the
  // property test checks that it finds nothing).
  ++report.rounds;
  detail::FirstWalk walk;
  if constexpr (std::is_const_v<std::remove_reference_t<Source>>) {
    walk = detail::hoist_and_reuse_into(result, values, source, model, check, report);
  } else {
    walk = detail::hoist_and_reuse_into(result, values, std::move(source), model, report);
  }
  if (walk.refused) return false;
  // Where every value has a use, removal would find nothing and the walk's numbers and prices are
  // final. Otherwise removal walks the numbered graph, and renumbering closes the gaps it leaves.
  if (!walk.all_used) {
    const detail::ValueView numbered(result.values);
    detail::remove_dead_values_in_place(result, numbered, report, walk.dropped);
    detail::renumber_values_in_place(result, numbered, &model);
  }
  if (walk.changed) ++report.rounds;
  report.cost_after = result.estimated_cost;
  return true;
}

Optimized unchanged(const MidGraph& graph) {
  return {graph, OptimizeReport{.cost_before = graph.estimated_cost, .cost_after = graph.estimated_cost}};
}

}  // namespace

Optimized optimize_explained(MidGraph&& graph, const CostModel& model) {
  Optimized optimized{std::move(graph), {}};
  optimized.report.cost_before = optimized.graph.estimated_cost;
  optimized.report.cost_after = optimized.graph.estimated_cost;
  // Checked on its own first: the walk moves what it reads, so a graph refused half-way could not
  // be handed back whole.
  if (!detail::verifies(optimized.graph)) return optimized;
  detail::Operations source;
  source.swap(optimized.graph.operations);
  detail::ValueView values(optimized.graph.values);
  optimize_into(optimized, values, std::move(source), nullptr, model);
  return optimized;
}

Optimized optimize_explained(const MidGraph& graph, const CostModel& model) {
  // Checked as it is read, so that the input is read once. The operations are written once,
  // straight from the input's, rather than copied and rewritten; the values are read from the
  // input's table, and only the renumbered table is written.
  detail::Check check(graph);
  if (!check.passed()) return unchanged(graph);
  Optimized optimized{MidGraph{graph.inputs, {}, {}, graph.outputs, graph.estimated_cost},
                      OptimizeReport{.cost_before = graph.estimated_cost}};
  detail::ValueView values(graph.values, optimized.graph.values);
  if (!optimize_into(optimized, values, graph.operations, &check, model)) return unchanged(graph);
  return optimized;
}

MidGraph optimize(MidGraph&& graph, const CostModel& model) {
  return std::move(optimize_explained(std::move(graph), model).graph);
}

MidGraph optimize(const MidGraph& graph, const CostModel& model) {
  return std::move(optimize_explained(graph, model).graph);
}

std::ostream& operator<<(std::ostream& out, const OptimizeReport& report) {
  return out << "OptimizeReport { conversions_reused: " << report.conversions_reused
             << ", conversions_hoisted: " << report.conversions_hoisted
             << ", operations_removed: " << report.operations_removed
             << ", loop_inputs_removed: " << report.loop_inputs_removed << ", rounds: " << report.rounds
             << ", cost_before: " << report.cost_before << ", cost_after: " << report.cost_after << " }";
}

std::string to_string(const OptimizeReport& report) { return vorn::support::to_string_via_stream(report); }

}  // namespace vorn_codegen::mid

#include "vorn/codegen/mid/optimize.hpp"

#include "vorn/codegen/mid/verify.hpp"

#include <span>
#include <vector>

#include "lowering.hpp"
#include "optimize_passes.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::mid {
namespace detail {
namespace {

std::uint64_t resum(Operations& operations) {
  for (MidOperation& operation : operations) {
    if (auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative)) {
      loop->body->estimated_cost = resum(loop->body->operations);
      operation.estimated_cost = repeat_cost(loop->body->estimated_cost, loop->count);
    }
  }
  return total_cost(operations);
}

class Pricing {
 public:
  Pricing(const MidGraph& graph, const CostModel& model) : graph_(graph), model_(model) {}

  std::uint64_t price(Operations& operations) {
    for (MidOperation& operation : operations) {
      operation.estimated_cost =
          std::visit(vorn::support::overloaded{
                         [&](const MidKernel& kernel) {
                           // Operand types are copied into buffers that keep their capacity, as lowering's do.
                           for (std::size_t i = 0; i < operation.inputs.size(); ++i) {
                             const TensorType& operand = type(operation.inputs[i]);
                             if (i == operands_.size()) {
                               operands_.push_back(operand);
                             } else {
                               operands_[i] = operand;
                             }
                           }
                           return model_.kernel_cost(kernel, std::span(operands_.data(), operation.inputs.size()),
                                                     type(operation.results.front()));
                         },
                         [&](const MidOperationKind::CastPrecision& cast) {
                           return cast_step_cost(type(operation.inputs.front()), cast.to, model_);
                         },
                         [&](const MidOperationKind::Rearrange& rearrange) {
                           return rearrange_step_cost(type(operation.inputs.front()), rearrange.to, model_);
                         },
                         [&](MidRepeat& loop) {
                           loop.body->estimated_cost = price(loop.body->operations);
                           return repeat_cost(loop.body->estimated_cost, loop.count);
                         },
                     },
                     operation.kind.alternative);
    }
    return total_cost(operations);
  }

 private:
  [[nodiscard]] const TensorType& type(MidValueId value) const { return graph_.values[value.index()].tensor_type; }

  const MidGraph& graph_;
  const CostModel& model_;
  std::vector<TensorType> operands_;
};

}  // namespace

void resum_costs(MidGraph& graph) { graph.estimated_cost = resum(graph.operations); }

void recompute_costs_in_place(MidGraph& graph, const CostModel& model) {
  Pricing pricing(graph, model);
  graph.estimated_cost = pricing.price(graph.operations);
}

}  // namespace detail

namespace {

// A pass on a copy, its sums brought up to date; a graph that does not verify comes back as it is.
template <class Pass>
MidGraph on_copy(const MidGraph& graph, Pass pass) {
  if (!verify(graph)) return graph;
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
  return on_copy(graph, [&](MidGraph& copy) { detail::remove_dead_values_in_place(copy, report); });
}

MidGraph renumber_values(const MidGraph& graph) {
  return on_copy(graph, [](MidGraph& copy) { detail::renumber_values_in_place(copy); });
}

MidGraph recompute_costs(const MidGraph& graph, const CostModel& model) {
  return on_copy(graph, [&](MidGraph& copy) { detail::recompute_costs_in_place(copy, model); });
}

Optimized optimize_explained(MidGraph&& graph, const CostModel& model) {
  Optimized optimized{std::move(graph), {}};
  MidGraph& result = optimized.graph;
  OptimizeReport& report = optimized.report;
  report.cost_before = result.estimated_cost;
  report.cost_after = result.estimated_cost;
  if (!verify(result)) return optimized;
  // Hoisting first, so that reuse meets what left the loops beside what was converted outside.
  // Removal only takes away, which gives neither hoisting nor reuse anything new, and one
  // backward walk removes all there is: a round in which hoisting and reuse changed nothing is
  // the last.
  bool changed = true;
  while (changed) {
    ++report.rounds;
    changed = detail::hoist_invariant_conversions_in_place(result, report);
    changed = detail::reuse_conversions_in_place(result, report) || changed;
    detail::remove_dead_values_in_place(result, report);
  }
  detail::renumber_values_in_place(result);
  detail::recompute_costs_in_place(result, model);
  report.cost_after = result.estimated_cost;
  return optimized;
}

Optimized optimize_explained(const MidGraph& graph, const CostModel& model) {
  return optimize_explained(MidGraph(graph), model);
}

MidGraph optimize(MidGraph&& graph, const CostModel& model) {
  return std::move(optimize_explained(std::move(graph), model).graph);
}

MidGraph optimize(const MidGraph& graph, const CostModel& model) { return optimize(MidGraph(graph), model); }

std::ostream& operator<<(std::ostream& out, const OptimizeReport& report) {
  return out << "OptimizeReport { conversions_reused: " << report.conversions_reused
             << ", conversions_hoisted: " << report.conversions_hoisted
             << ", operations_removed: " << report.operations_removed
             << ", loop_inputs_removed: " << report.loop_inputs_removed << ", rounds: " << report.rounds
             << ", cost_before: " << report.cost_before << ", cost_after: " << report.cost_after << " }";
}

std::string to_string(const OptimizeReport& report) { return vorn::support::to_string_via_stream(report); }

}  // namespace vorn_codegen::mid

// What the library says about a lowering besides its result: the explained decisions, the
// verifier and the clean-up passes of lowered graphs, and the DOT pictures.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common.hpp"

namespace vorn_python {

// Adds only the DOT picture to `graph`; everything else goes on `mid`: the decision records, the
// explained lowering, the optimizer with and without its report, and the verifier.
void bind_analysis(py::module_& graph, py::module_& mid) {
  namespace g = vorn_codegen::graph;
  namespace m = vorn_codegen::mid;

  graph.def(
      "to_dot", [](const g::ComputeGraph& value) { return g::to_dot(value); }, py::arg("graph"),
      "The graph as a graphviz DOT picture.");
  mid.def(
      "to_dot", [](const m::MidGraph& value) { return m::to_dot(value); }, py::arg("graph"),
      "The lowered graph as a graphviz DOT picture.");

  // Exposes the two reasons a plan can be chosen, named as in C++; `printable` is applied only
  // after both values are added.
  py::enum_<m::DecisionReason> reason(mid, "DecisionReason");
  reason.value("Cheapest", m::DecisionReason::Cheapest).value("TieBrokenByOrder", m::DecisionReason::TieBrokenByOrder);
  printable(reason);
  // The names follow the member pointers position by position, so a new field needs its pointer
  // and its name added at the same place in both lists.
  record<m::PricedPlan, &m::PricedPlan::kernel, &m::PricedPlan::inputs, &m::PricedPlan::output,
         &m::PricedPlan::kernel_cost, &m::PricedPlan::conversion_costs, &m::PricedPlan::total>(
      mid, "PricedPlan", {"kernel", "inputs", "output", "kernel_cost", "conversion_costs", "total"});
  record<m::PlanDecision, &m::PlanDecision::operation, &m::PlanDecision::candidates, &m::PlanDecision::chosen,
         &m::PlanDecision::reason>(mid, "PlanDecision", {"operation", "candidates", "chosen", "reason"});
  mid.def(
      "lower_explained",
      [](const g::ComputeGraph& value, const m::LoweringConfig& config, const m::CostModel& model) {
        // Filled by `lower` with one decision per priced operation; read only after lowering
        // returns.
        m::DecisionLog log;
        // The result is made inside the block that drops the GIL but is used after it. An empty
        // optional holds the slot until `emplace` fills it there.
        std::optional<std::expected<m::MidGraph, m::LoweringError>> lowered;
        {
          // Other Python threads can run while lowering. Nothing in this block touches a Python
          // object: `value`, `config` and `model` are plain C++ references here.
          py::gil_scoped_release release;
          lowered.emplace(m::lower(value, config, model, log));
        }
        // Unwrapped only once the block has closed and the GIL is held again, since building a
        // Python result or error object needs it.
        m::MidGraph result = value_or_raise(*std::move(lowered));
        return py::make_tuple(std::move(result), to_tuple(log.decisions));
      },
      py::arg("graph"), py::arg("config"), py::arg("model"),
      "lower, and the decision it took for every priced operation: (MidGraph, (PlanDecision, ...)).");
  mid.def(
      "explain", [](const std::vector<m::PlanDecision>& decisions) { return m::explain(decisions); },
      py::arg("decisions"), "The decisions as a readable table per operation.");

  record<m::OptimizeReport, &m::OptimizeReport::conversions_reused, &m::OptimizeReport::conversions_hoisted,
         &m::OptimizeReport::operations_removed, &m::OptimizeReport::loop_inputs_removed, &m::OptimizeReport::rounds,
         &m::OptimizeReport::cost_before, &m::OptimizeReport::cost_after>(
      mid, "OptimizeReport",
      {"conversions_reused", "conversions_hoisted", "operations_removed", "loop_inputs_removed", "rounds",
       "cost_before", "cost_after"});
  mid.def(
      "optimize",
      [](const m::MidGraph& value, const m::CostModel& model) {
        // The release ends when the lambda returns, so the GIL is back before the returned graph
        // is converted to Python.
        py::gil_scoped_release release;
        return m::optimize(value, model);
      },
      py::arg("graph"), py::arg("model"),
      "The clean-up passes (conversion reuse, loop-invariant hoisting, dead value removal) to a fixed "
      "point, with every cost recomputed by `model`.");
  mid.def(
      "optimize_explained",
      [](const m::MidGraph& value, const m::CostModel& model) {
        // The same optional pattern as `lower_explained`. The graph is moved into the tuple rather
        // than copied; the report is passed as it stands.
        std::optional<m::Optimized> optimized;
        {
          py::gil_scoped_release release;
          optimized.emplace(m::optimize_explained(value, model));
        }
        return py::make_tuple(std::move(optimized->graph), optimized->report);
      },
      py::arg("graph"), py::arg("model"), "optimize, and what it did: (MidGraph, OptimizeReport).");
  mid.def(
      "verify",
      [](const m::MidGraph& value) -> std::optional<std::string> {
        // Runs with the GIL held throughout. A success maps to None, a failure to the violation's
        // text.
        const auto verified = m::verify(value);
        if (verified) return std::nullopt;
        return m::to_string(verified.error());
      },
      py::arg("graph"), "None when the lowered graph keeps every structural rule, else the first violation's text.");
}

}  // namespace vorn_python

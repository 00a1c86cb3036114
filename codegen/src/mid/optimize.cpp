#include "vorn/codegen/mid/optimize.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "lowering.hpp"
#include "optimize_passes.hpp"
#include "vorn/codegen/mid/verify.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::mid {
namespace detail {

namespace {

// Sums costs while a walk_nested walk is in the lists, each list's sum kept until the list ends,
// so that no list is read a second time for its total. Sums in list order, as total_cost does.
class Sums {
 public:
  void enter() { open_.push_back(0); }
  void add(std::uint64_t cost) { open_.back() = saturating_add(open_.back(), cost); }
  void leave() {
    closed_ = open_.back();
    open_.pop_back();
  }
  // The loop whose body's list just ended: its body's cost and its own set, and added to its list.
  void leave_loop(MidOperation& operation) {
    auto& loop = std::get<MidRepeat>(operation.kind.alternative);
    loop.body->estimated_cost = closed_;
    operation.estimated_cost = repeat_cost(closed_, loop.count);
    add(operation.estimated_cost);
  }
  // The sum of the list that ended last: after the walk, the graph's.
  [[nodiscard]] std::uint64_t closed() const noexcept { return closed_; }

 private:
  std::vector<std::uint64_t> open_;  // per list being walked, outermost first
  std::uint64_t closed_ = 0;
};

// Walks every list, `price` giving each operation that is not a loop its cost, and brings every
// sum up to date.
template <class Price>
void price_and_sum(MidGraph& graph, Price price) {
  Sums sums;
  walk_nested<false>(
      graph.operations, [&](Operations&) { sums.enter(); },
      [&](MidOperation& operation, std::size_t) {
        if (std::holds_alternative<MidRepeat>(operation.kind.alternative)) return true;
        sums.add(price(operation));
        return false;
      },
      [&](MidOperation& operation) { sums.leave_loop(operation); }, [&](Operations&) { sums.leave(); });
  graph.estimated_cost = sums.closed();
}

}  // namespace

void resum_costs(MidGraph& graph) {
  price_and_sum(graph, [](const MidOperation& operation) { return operation.estimated_cost; });
}

void recompute_costs_in_place(MidGraph& graph, const CostModel& model) {
  Pricing pricing(model);
  const auto type_of = [&](MidValueId value) -> const TensorType& { return graph.values[value.index()].tensor_type; };
  price_and_sum(graph, [&](MidOperation& operation) {
    operation.estimated_cost = pricing.price(operation, type_of);
    return operation.estimated_cost;
  });
}

}  // namespace detail

namespace {

// Whether optimize verifies the graph after each of its passes: in builds with assertions, where a
// pass that breaks an invariant is caught at that pass rather than by whatever reads its result.
#ifdef NDEBUG
constexpr bool kVerifyEachPass = false;
#else
constexpr bool kVerifyEachPass = true;
#endif

// A pass on a copy, its sums brought up to date; a graph that does not verify comes back as it is.
template <class Pass>
MidGraph on_copy(const MidGraph& graph, Pass pass) {
  if (!verify(graph)) return graph;
  MidGraph copy = graph;
  pass(copy);
  detail::resum_costs(copy);
  return copy;
}

// With kVerifyEachPass, `graph` as `pass` left it must verify once its sums are brought up to date
// (passes leave them stale, and the next pass reads none of them). A failure is a fault of the
// pass: reported and stopped at, like a failed assertion.
void verified_after(MidGraph& graph, const char* pass) {
  if constexpr (kVerifyEachPass) {
    detail::resum_costs(graph);
    if (const auto verified = verify(graph); !verified) {
      std::fprintf(stderr, "optimize: %s broke the graph: %s\n", pass, to_string(verified.error()).c_str());
      std::abort();
    }
  }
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
  // One round reaches the fixed point. Hoisting takes every conversion whose operand is an
  // invariant argument, chains included, out of every loop it is invariant in. Reuse points a
  // use only at an earlier conversion's result, never at an argument, so no body conversion
  // becomes hoistable; and it rewrites each operand before it looks the conversion up, so no two
  // equal conversions remain. Removal only takes away. A second round would hoist and reuse
  // nothing: it is counted, as the one that confirms the fixed point, but not walked (the
  // property test checks that it finds nothing).
  ++report.rounds;
  const bool hoisted = detail::hoist_invariant_conversions_in_place(result, report);
  verified_after(result, "hoist_invariant_conversions");
  const bool reused = detail::reuse_conversions_in_place(result, report);
  verified_after(result, "reuse_conversions");
  detail::remove_dead_values_in_place(result, report);
  verified_after(result, "remove_dead_values");
  if (hoisted || reused) ++report.rounds;
  detail::renumber_values_in_place(result);
  verified_after(result, "renumber_values");
  detail::recompute_costs_in_place(result, model);
  verified_after(result, "recompute_costs");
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

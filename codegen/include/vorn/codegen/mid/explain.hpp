// Why lowering chose what it chose: an observer that `lower` tells, for every kernel operation it
// lowers (loop bodies included, once each), which candidate plans it priced, what each cost and
// which one won. Lowering without an observer is unchanged and pays nothing for it.
//
//   mid::DecisionLog log;
//   auto lowered = mid::lower(graph, config, mid::ToyCostModel{}, log);
//   std::cout << mid::explain(log.decisions);
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "vorn/codegen/graph.hpp"
#include "vorn/codegen/mid/cost.hpp"
#include "vorn/codegen/mid/format.hpp"
#include "vorn/codegen/mid/model.hpp"

namespace vorn_codegen::mid {

// One candidate as it was priced: the kernel and the formats it takes and gives, the kernel's own
// cost, the cost of bringing each priced operand into its format (operand order; operands beyond
// the plan's formats are not priced), and the saturating sum of them all.
struct PricedPlan {
  MidKernel kernel;
  std::vector<TensorFormat> inputs;
  TensorFormat output;
  std::uint64_t kernel_cost = 0;
  std::vector<std::uint64_t> conversion_costs;
  std::uint64_t total = 0;
  friend bool operator==(const PricedPlan&, const PricedPlan&) = default;
};

// Why the winner won: it was strictly cheaper than every other candidate, or another candidate
// cost the same and the winner came first in candidate order.
enum class DecisionReason : std::uint8_t { Cheapest, TieBrokenByOrder };

struct PlanDecision {
  graph::OperationId operation;
  std::vector<PricedPlan> candidates;  // in candidate order
  std::size_t chosen = 0;              // index into candidates
  DecisionReason reason = DecisionReason::Cheapest;
  friend bool operator==(const PlanDecision&, const PlanDecision&) = default;
};

// Told of each decision as it is made, in lowering order. A lowering that fails part-way has told
// the decisions made before the failure.
class LoweringObserver {
 public:
  virtual ~LoweringObserver() = default;
  virtual void decided(const PlanDecision& decision) = 0;

 protected:
  LoweringObserver() = default;
  LoweringObserver(const LoweringObserver&) = default;
  LoweringObserver& operator=(const LoweringObserver&) = default;
};

// Keeps every decision.
class DecisionLog final : public LoweringObserver {
 public:
  std::vector<PlanDecision> decisions;
  void decided(const PlanDecision& decision) override { decisions.push_back(decision); }
};

// lower, telling `observer` of every decision. Returns exactly what lower without it returns.
[[nodiscard]] std::expected<MidGraph, LoweringError> lower(const graph::ComputeGraph& graph,
                                                           const LoweringConfig& config, const CostModel& model,
                                                           LoweringObserver& observer);

// `Cheapest`, `TieBrokenByOrder`.
std::string to_string(DecisionReason reason);
std::ostream& operator<<(std::ostream& out, DecisionReason reason);

// A table per decision, formats in the lowered text's notation; `*` marks the winner:
//
//   @0: 2 candidates, chose 0 (Cheapest)
//     plan  kernel              formats                                                       kernel  conversions total
//     0 *   Gemm(F16, acc F32)  F16:amp_left(16,4), F16:amp_right(16,4) -> F16:amp_output(4)  32768   2048 + 8192 43008
//     1     Gemm(F32, acc F32)  F32:amp_left(8,4), F32:amp_right(8,4) -> F32:amp_output(4)    131072  7168 + 22528
//     160768
std::ostream& explain(std::ostream& out, std::span<const PlanDecision> decisions);
std::string explain(std::span<const PlanDecision> decisions);

}  // namespace vorn_codegen::mid

// What every level of one lowering shares: its arguments, its value table, and the buffers that
// pricing reuses from one operation to the next (a loop body included), so that a warm lowering
// prices without allocating.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "lowering.hpp"
#include "vorn/codegen/mid/explain.hpp"

namespace vorn_codegen::mid::detail {

struct Scratch {
  std::vector<MidValueId> operands;
  std::vector<const TensorType*> types;  // of the operands, in the state's table
  std::vector<TensorFormat> formats;
  std::vector<Plan> plans;
  std::vector<TensorType> planned;
  std::optional<TensorType> planned_output;
  std::vector<ConversionSteps> steps;  // of a fresh decision that is not remembered
  std::vector<TensorType> argument_types;  // of the loop being entered
  // The loop's iterated sequences as lowered, copied into the loop's own list once all are done.
  std::vector<std::vector<MidValueId>> sequences;
};

// A decision of pricing, remembered. The cost model is pure (see CostModel), so an operation of the
// same kind whose operands have the same types and whose first result the same shape gets the
// same plan, the same conversions and the same costs: a chain of a million operations has a
// handful of distinct keys. An unused slot has no plan.
struct RememberedDecision {
  std::size_t kind = 0;  // the graph operation kind's alternative
  std::vector<TensorType> operands;
  graph::TensorShape result;
  std::optional<Plan> plan;
  std::vector<ConversionSteps> steps;  // one per operand paired with the plan's inputs
  std::uint64_t kernel_cost = 0;
};

// Remembered decisions in a fixed number of slots, one per hash of the key; a new decision
// replaces the one in its slot, so the table stays this small whatever the graph. Two keys that
// share a slot only cost pricing again.
inline constexpr std::size_t kRememberedDecisions = 64;

struct Lowering {
  const graph::ComputeGraph& graph;
  const LoweringConfig& config;
  const CostModel& model;
  LoweringState& state;
  LoweringObserver* observer;  // null unless the caller asked why
  Scratch scratch;
  std::size_t loop_depth = 0;  // loops around the operations being lowered
  // One scope table per loop depth, reused by every body at that depth. A deque, so that entering
  // a deeper loop never moves the tables of the bodies around it.
  std::deque<ScopeMap> body_scopes{};
  // One list per loop depth that a body is lowered into before it is moved to a list of exactly
  // its size: a body's length is known only once it is lowered, and grown in place its list would
  // hold up to twice the slots it uses.
  std::deque<MidOperationList> body_operations{};
  // Filled only while no observer listens: an explanation wants every candidate priced.
  std::array<RememberedDecision, kRememberedDecisions> decisions{};

  // The empty scope table for a body at `depth` (0 for a loop at the top level).
  ScopeMap& body_scope(std::size_t depth) {
    if (depth == body_scopes.size()) body_scopes.emplace_back();
    ScopeMap& scope = body_scopes[depth];
    scope.clear();
    return scope;
  }

  // The empty list to lower a body at `depth` into.
  MidOperationList& body_list(std::size_t depth) {
    if (depth == body_operations.size()) body_operations.emplace_back();
    MidOperationList& list = body_operations[depth];
    list.clear();
    return list;
  }
};

// lower_operations and lower_repeat on a shared context, appending to `lowered`. append_operations
// returns the saturating sum of the appended operations' costs, summed while they are still in
// cache (a second pass over a million lowered records reads them all back from memory).
[[nodiscard]] std::expected<std::uint64_t, LoweringError> append_operations(Lowering& lowering,
                                                                            const graph::OperationList& operations,
                                                                            ScopeMap& scope,
                                                                            const graph::ShapeMap& shapes,
                                                                            MidOperationList& lowered);
[[nodiscard]] std::expected<void, LoweringError> append_repeat(Lowering& lowering, const graph::Operation& operation,
                                                               const graph::Repeat& repeat, ScopeMap& scope,
                                                               MidOperationList& lowered);

}  // namespace vorn_codegen::mid::detail

// optimize: clean-ups that run after lower, on request. lower itself is unchanged, so its results
// stay reproducible; optimize takes its result and returns a cheaper graph that computes the same.
//
// Lowering decides one operation at a time and converts every operand afresh, so a value used by
// three matrix products is rearranged three times, and an invariant input of a loop is converted
// inside the body on every iteration. The passes:
//
//   reuse_conversions            A cast or rearrangement of a value to a type that an earlier
//                                conversion of the same value already made is dropped; its uses
//                                take the earlier result. A value is used only in the scope that
//                                defines it, so "earlier" means earlier in that scope.
//   hoist_invariant_conversions  A conversion in a loop body whose operand is an invariant argument
//                                moves before the loop, and the body receives its result as a new
//                                invariant input (chains of conversions move whole; inner loops
//                                first, so a conversion leaves every loop it is invariant in).
//                                Loops of count 0 keep their conversions: there it would cost more.
//   remove_dead_values           Operations whose results reach no output and no yield are removed
//                                (a loop whole), and so are invariant inputs and iterated sequences
//                                that the body does not use.
//   renumber_values              Values renumbered densely in the order lowering creates them
//                                (inputs, then per operation its results; for a loop its body's
//                                arguments, its body's values, then its results), so the result
//                                reads like a fresh lowering; values nothing defines are dropped.
//
// Each pass takes a graph that verifies (verify.hpp), returns one that verifies, is pure and
// deterministic, and adds what it did to `report`. Each checks its input with verify first and
// returns a graph that does not verify as it is (optimize too, with a report of no changes), so
// that no input can make a pass read out of range. The passes keep every operation's own cost
// and re-add the sums (bodies, loops, the graph); recompute_costs prices everything again.
// optimize runs hoisting, reuse and dead value removal to their fixed point, then renumbers and
// recomputes every cost with the given model. In builds without NDEBUG it verifies the graph after
// each pass and aborts, naming the pass and the violation, should one break it. One round reaches the fixed point (hoisting takes
// every conversion of an invariant argument out; reuse leaves no two equal conversions and makes
// none hoistable; removal only takes away), so a second round would change nothing: it is
// counted in the report but not walked. The result's cost is never higher than the input's when
// the input was lowered with the same model, and optimize is idempotent.
//
// Every walk over loop bodies keeps its work list on the heap, so a graph nested to any depth
// (hand-made ones may nest far deeper than lower's kMaxLoopDepth) takes bounded native stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "vorn/codegen/mid/cost.hpp"
#include "vorn/codegen/mid/model.hpp"

namespace vorn_codegen::mid {

// What the passes removed or moved, counted over all rounds.
struct OptimizeReport {
  std::size_t conversions_reused = 0;   // conversions dropped for an earlier equal one
  std::size_t conversions_hoisted = 0;  // conversions moved out of a loop body (once per loop left)
  std::size_t operations_removed = 0;   // dead operations removed, body operations of a dead loop included
  std::size_t loop_inputs_removed = 0;  // unused invariant inputs and iterated sequences removed
  std::size_t rounds = 0;               // rounds to the fixed point, the last hoisting and reusing nothing
  std::uint64_t cost_before = 0;        // the input's estimated cost
  std::uint64_t cost_after = 0;         // the result's, under the model optimize was given

  friend bool operator==(const OptimizeReport&, const OptimizeReport&) = default;
};

[[nodiscard]] MidGraph reuse_conversions(const MidGraph& graph, OptimizeReport& report);
[[nodiscard]] MidGraph hoist_invariant_conversions(const MidGraph& graph, OptimizeReport& report);
[[nodiscard]] MidGraph remove_dead_values(const MidGraph& graph, OptimizeReport& report);
[[nodiscard]] MidGraph renumber_values(const MidGraph& graph);

// Every operation's cost priced again with `model` as lowering prices it (a kernel with its
// operands' and result's types, a conversion step with its operand's type), every body's, loop's
// and the graph's cost the saturating sum of its parts.
[[nodiscard]] MidGraph recompute_costs(const MidGraph& graph, const CostModel& model);

struct Optimized {
  MidGraph graph;
  OptimizeReport report;

  friend bool operator==(const Optimized&, const Optimized&) = default;
};

// optimize, with the report of what it did.
[[nodiscard]] Optimized optimize_explained(const MidGraph& graph, const CostModel& model);
[[nodiscard]] MidGraph optimize(const MidGraph& graph, const CostModel& model);
// The same on a graph the caller gives up, which spares the one copy (the overloads above copy
// their input and call these).
[[nodiscard]] Optimized optimize_explained(MidGraph&& graph, const CostModel& model);
[[nodiscard]] MidGraph optimize(MidGraph&& graph, const CostModel& model);

// `OptimizeReport { conversions_reused: 2, conversions_hoisted: 1, operations_removed: 0,
// loop_inputs_removed: 1, rounds: 2, cost_before: 6144, cost_after: 5120 }`.
std::ostream& operator<<(std::ostream& out, const OptimizeReport& report);
std::string to_string(const OptimizeReport& report);

}  // namespace vorn_codegen::mid

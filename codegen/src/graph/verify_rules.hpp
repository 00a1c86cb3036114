// The rules of verify that other readers of a graph apply on their own, so that each is written
// once. Internal to the codegen library: the lowering and the graph dump read loops through them.
#pragma once

#include <optional>
#include <span>

#include "vorn/codegen/graph/records.hpp"
#include "vorn/codegen/graph/types.hpp"
#include "vorn/codegen/graph/verify.hpp"

namespace vorn_codegen::graph::detail {

// A loop's operands as its record splits them: the carried ones, then the rest. Split at
// carried_inputs but never past the list, so that a record that disagrees with its operation
// (InputCounts) still splits without reading out of range.
struct LoopOperands {
  std::span<const ValueId> carried;
  std::span<const ValueId> invariant;
};
[[nodiscard]] LoopOperands split_operands(const Operation& loop, const Repeat& record) noexcept;

// The first disagreement between a loop's record and its operation, its body's argument and yield
// lists and the graph's `sequences`, in this order: InputCounts, ResultCount, YieldCount,
// ArgumentCount, then for each iterated sequence UnknownSequence or ShortSequence. Exactly what
// reading the loop needs to stay in range; verify checks the count, the scopes and the shapes
// besides. A sequence needs one entry even for a count of 0: its first entry types the argument.
[[nodiscard]] std::optional<GraphViolation> loop_record_violation(const Operation& loop, const Repeat& record,
                                                                  std::span<const ValueSequence> sequences);

}  // namespace vorn_codegen::graph::detail

// The steps of lowering, exposed for tests and tools. Callers use vorn_codegen::mid::lower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "vorn/codegen/graph.hpp"
#include "vorn/codegen/mid/cost.hpp"
#include "vorn/codegen/mid/format.hpp"
#include "vorn/codegen/mid/model.hpp"

namespace vorn_codegen::mid {
class LoweringObserver;
}  // namespace vorn_codegen::mid

namespace vorn_codegen::mid::detail {

// A table of one entry per value (or per graph value), indexed by its number.
template <class T>
using PerValueTable = std::vector<T>;

// The lowered value of each graph value visible in one scope (the top level, or one loop body).
//
// Lookups are the hot path of lowering and nothing iterates the map, so it is a dense table
// indexed by the graph value's number, counted from the scope's first entry (a body's numbers
// start well above 0). Numbers are allocated almost densely by the graph, but a hand-built body
// could name any number, so the table grows only while it stays within a few slots per entry;
// a number beyond that, or below the first one, goes to a small ordered map instead.
class ScopeMap {
 public:
  // Sets the lowered value of `value`, replacing an earlier one.
  void insert(graph::ValueId value, MidValueId lowered);
  [[nodiscard]] std::optional<MidValueId> find(graph::ValueId value) const {
    const std::uint32_t number = number_of(value);
    if (number == kAbsent) return std::nullopt;
    return MidValueId{number};
  }
  // find as a plain number, kAbsent for none: what the hot loop of lowering reads, since an
  // optional passed through memory costs a stalled load there.
  static constexpr std::uint32_t kAbsent = LoweringState::kMaxValues;  // never handed out
  [[nodiscard]] std::uint32_t number_of(graph::ValueId value) const {
    const std::uint32_t number = value.number();
    if (number >= base_ && number - base_ < dense_.size() && dense_[number - base_] != kAbsent) {
      return dense_[number - base_];
    }
    return number_far(value);
  }
  // Room for the numbers below `count` (counted from 0), so that the table never grows by copying.
  void reserve(std::size_t count) { dense_.reserve(count); }
  // Empties the map and keeps its table's memory, for the next body at the same loop depth.
  void clear() noexcept {
    base_ = 0;
    dense_entries_ = 0;
    dense_.clear();
    sparse_.clear();
  }

 private:
  // number_of for a number outside the table.
  [[nodiscard]] std::uint32_t number_far(graph::ValueId value) const;
  // The table grown to hold `slot`.
  void grow(std::size_t slot);

  std::uint32_t base_ = 0;
  std::size_t dense_entries_ = 0;
  PerValueTable<std::uint32_t> dense_;  // slot n: lowered number of graph value base_ + n, or kAbsent
  std::map<graph::ValueId, MidValueId> sparse_;
};

// One candidate way to run an operation: the kernel, the format each operand must have (in
// operand order) and the format of the result.
struct Plan {
  MidKernel kernel;
  std::vector<TensorFormat> inputs;
  TensorFormat output;

  friend bool operator==(const Plan&, const Plan&) = default;
};

// `Plan { kernel: Gelu, inputs: [F16 row_major(Rows, 4)], output: F16 row_major(Rows, 4) }`.
std::ostream& operator<<(std::ostream& out, const Plan& plan);

// The candidates for `operation`, whose lowered operands have `operand_formats`, in the fixed
// order that decides ties:
//   Gemm            one per configured precision in list order (F8F143 skipped, duplicates
//                   kept): operands in amp_left/amp_right(inner, T), inner 16 for F16 and 8 for
//                   F32, result in amp_output(T), accumulating in F32
//   Add             one per distinct operand format, ascending: [f, f] -> f
//   Gelu            the first operand's format in and out; none without an operand
//   FlashAttention  F16 then F32, all in row_major(Heads, T), accumulating in F32
//   Repeat          none; loops are lowered by lower_repeat
[[nodiscard]] std::vector<Plan> plans(const graph::Operation& operation, std::span<const TensorFormat> operand_formats,
                                      const LoweringConfig& config);

// plans, written into `buffer` from its front, reusing the plans already there so that a warm
// buffer allocates nothing. Returns the candidates: the first entries of `buffer`.
std::span<const Plan> plans_into(const graph::Operation& operation, std::span<const TensorFormat> operand_formats,
                                 const LoweringConfig& config, std::vector<Plan>& buffer);

// The plan a kernel call with descriptor `kernel` and result format `result` was chosen from, the
// tile count taken from the result's layout; none for a descriptor no plan has (a Gemm multiplying
// in F8F143, a kernel accumulating in F16). What verify holds kernels to. Written into `buffer`
// as plans_into writes, so that a warm buffer allocates nothing; null for no plan.
[[nodiscard]] const Plan* kernel_plan(const MidKernel& kernel, const TensorFormat& result, std::vector<Plan>& buffer);

// The operands `kernel` takes: 2 for Gemm and Add, 1 for Gelu, 3 for FlashAttention.
[[nodiscard]] std::size_t kernel_operand_count(const MidKernel& kernel) noexcept;

// What one conversion step costs, as ensure_format records it: a cast of `input` to `to`, or a
// rearrangement of `input` (priced in its own precision) to `to`.
[[nodiscard]] std::uint64_t cast_step_cost(const TensorType& input, const Precision& to, const CostModel& model);
[[nodiscard]] std::uint64_t rearrange_step_cost(const TensorType& input, const Layout& to, const CostModel& model);

// What the two steps of one conversion cost (0 for a step not taken).
struct ConversionSteps {
  std::uint64_t cast = 0;
  std::uint64_t rearrange = 0;
};

// The steps that bring a value of type `from` into `target`, priced: the cast in `from`'s layout,
// the rearrangement in `target`'s precision. Calls the model only for a step taken.
[[nodiscard]] ConversionSteps conversion_steps(const TensorType& from, const TensorFormat& target,
                                               const CostModel& model);

// Brings `value` into `target`: a CastPrecision if the precision differs, then a Rearrange of the
// (cast) value if the layout differs, each appended to `operations` with `source` and its cost in
// `costs` (conversion_steps of the value's type and `target`). Returns the converted value, or
// `value` itself when it already has the target format. Nothing remembers earlier conversions:
// every call converts afresh.
[[nodiscard]] MidValueId ensure_format(MidValueId value, const TensorFormat& target, graph::OperationId source,
                                       const ConversionSteps& costs, LoweringState& state,
                                       MidOperationList& operations);

// The same, priced with `model`.
[[nodiscard]] MidValueId ensure_format(MidValueId value, const TensorFormat& target, graph::OperationId source,
                                       const CostModel& model, LoweringState& state, MidOperationList& operations);

// The lowered value of `value` in `scope`, or UnknownValue.
[[nodiscard]] inline std::expected<MidValueId, LoweringError> lookup(const ScopeMap& scope, graph::ValueId value) {
  if (const auto lowered = scope.find(value)) return *lowered;
  return std::unexpected(LoweringError::UnknownValue{value});
}

// Lowers one list of operations (the graph's, or a loop body's) in order, reading and extending
// `scope`, with `shapes` the shape map of the same level. Returns the lowered operations.
[[nodiscard]] std::expected<MidOperationList, LoweringError> lower_operations(
    const graph::OperationList& operations, ScopeMap& scope, const graph::ShapeMap& shapes,
    const graph::ComputeGraph& graph, const LoweringConfig& config, const CostModel& model, LoweringState& state);

// Lowers the loop `operation` with record `repeat`: sequence elements converted to their first
// element's format (appended to `operations`, before the loop), the body lowered in a scope of its
// own, yields converted back to the carried formats, then the loop appended to `operations` and
// its results entered in `scope`. Costs count the body `count` times, saturating. A record that
// breaks the graph verifier's loop-record rule (graph::detail::loop_record_violation) is
// MalformedOperation, checked before anything else of the loop.
[[nodiscard]] std::expected<void, LoweringError> lower_repeat(const graph::Operation& operation,
                                                              const graph::Repeat& repeat, ScopeMap& scope,
                                                              const graph::ComputeGraph& graph,
                                                              const LoweringConfig& config, const CostModel& model,
                                                              LoweringState& state, MidOperationList& operations);

// lower, with a state that hands out at most `value_limit` identifiers (TooManyValues beyond it),
// telling `observer` (if any) of every decision.
[[nodiscard]] std::expected<MidGraph, LoweringError> lower(const graph::ComputeGraph& graph,
                                                           const LoweringConfig& config, const CostModel& model,
                                                           std::size_t value_limit,
                                                           LoweringObserver* observer = nullptr);

// The saturating sum of the operations' estimated costs.
[[nodiscard]] std::uint64_t total_cost(const MidOperationList& operations) noexcept;

// A loop's cost: its body's, `count` times, saturating.
[[nodiscard]] constexpr std::uint64_t repeat_cost(std::uint64_t body, std::uint32_t count) noexcept {
  return saturating_mul(body, count);
}

}  // namespace vorn_codegen::mid::detail

// verify: the structural invariants of a lowered graph, checked in one walk.
//
// Every graph that lower returns for a graph that graph::verify accepts verifies, and so does
// the output of every pass of optimize; passes rely on what verify guarantees instead of checking
// it again. lower also takes graphs that graph::verify rejects (a loop of count 0, an attention
// built without operands through the general `operation`); their lowerings may not verify.
//
// Operations are named by their number in walk order: the top-level operations in execution
// order, each loop's body operations numbered right after the loop (depth first). So 0 is the
// first top-level operation, and in a graph whose operation 1 is a loop of three body operations,
// those are 2, 3 and 4 and the next top-level operation is 5.
//
// Invariants, in the order the walk checks them:
//
//   The value table: values[n].id is n (ValueNumber).
//
//   Inputs: each input's value is in the table and no other input's (InputValue); inputs are the
//   first definitions of the top level.
//
//   Scopes. The top level sees the inputs and the results of its earlier operations. A loop body
//   sees its arguments and the results of its earlier operations, nothing from outside (an outer
//   value enters as an invariant). Every operand, iterated element and yield names a value of the
//   table (UnknownValue) that is defined in its scope before its use: a value defined in another
//   scope is OutOfScope, one not (yet) defined anywhere is UndefinedOperand (UndefinedYield for a
//   yield). Every result and body argument is in the table and defined exactly once in the whole
//   graph (UnknownValue, DuplicateValue).
//
//   A kernel: as many operands as its kernel takes (InputCount: Gemm and Add 2, Gelu 1,
//   FlashAttention 3) and one result (ResultCount); its descriptor is one a plan can choose
//   (NoPlan: a Gemm multiplies in F16 or F32 and every kernel accumulates in F32); each operand
//   has exactly the format the plan requires (KernelOperand), and so has the result
//   (KernelResult). With T the result's tile count and p the kernel's precision: Gemm takes
//   amp_left(inner, T) and amp_right(inner, T) in p (inner 16 for F16, 8 for F32) and gives
//   amp_output(T) in p; Add and Gelu take their result's format for every operand; FlashAttention
//   gives F16 or F32 in row_major(Heads, T) and takes that format for every operand.
//
//   A cast or rearrangement: one operand, one result (InputCount, ResultCount); its `from` is the
//   operand's precision or layout, its `to` differs from it, and the result's type is the
//   operand's with only that field replaced by `to` (ConversionType).
//
//   A loop: count at least 1 (EmptyRepeat); carried_inputs + invariant_inputs operands
//   (InputCounts), one result per carried input (ResultCount), one body argument per operand and
//   per iterated sequence (ArgumentCount), one yield per carried input (YieldCount); each iterated
//   sequence at least `count` elements long (ShortSequence), its elements defined in the loop's
//   scope and all of the first element's type (IteratedType); each result of its carried operand's type (ResultType);
//   each body argument of its operand's or its sequence's first element's type (ArgumentType).
//   Then its body, as a scope of its own; then each yield of its carried operand's type
//   (YieldType), the body's cost the saturating sum of its operations' (RegionCost) and the loop's
//   cost the body's times the count, saturating (RepeatCost).
//
//   Every output is a value of the top level (UndefinedOutput); the graph's cost is the
//   saturating sum of its top-level operations' (GraphCost).
//
// Not checked: kernel and conversion costs, which depend on the cost model; kernel result shapes;
// values of the table that nothing defines (a pass that removes an operation leaves its result
// there until renumber_values drops it; nothing can use such a value).
//
// Nesting is walked with an explicit stack, so the depth of nested loops costs heap, never call
// stack. Time and memory are linear in the graph's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <utility>
#include <variant>

#include "vorn/codegen/mid/model.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::mid {

// What verify found wrong: the first violated invariant, naming the operation (its walk-order
// number, above) and the value, index or counts at fault.
struct MidViolation {
  // values[index] has the identifier `id`.
  struct ValueNumber {
    std::size_t index;
    MidValueId id;
    friend bool operator==(const ValueNumber&, const ValueNumber&) = default;
  };
  // An input's value is outside the table or another input's.
  struct InputValue {
    MidValueId value;
    friend bool operator==(const InputValue&, const InputValue&) = default;
  };
  // A value outside the table.
  struct UnknownValue {
    std::size_t operation;
    MidValueId value;
    friend bool operator==(const UnknownValue&, const UnknownValue&) = default;
  };
  struct UndefinedOperand {
    std::size_t operation;
    MidValueId value;
    friend bool operator==(const UndefinedOperand&, const UndefinedOperand&) = default;
  };
  // A value used in a scope other than the one that defines it.
  struct OutOfScope {
    std::size_t operation;
    MidValueId value;
    friend bool operator==(const OutOfScope&, const OutOfScope&) = default;
  };
  // A value defined a second time, as a result or a body argument.
  struct DuplicateValue {
    std::size_t operation;
    MidValueId value;
    friend bool operator==(const DuplicateValue&, const DuplicateValue&) = default;
  };
  struct InputCount {
    std::size_t operation;
    std::size_t expected;
    std::size_t actual;
    friend bool operator==(const InputCount&, const InputCount&) = default;
  };
  struct ResultCount {
    std::size_t operation;
    std::size_t expected;
    std::size_t actual;
    friend bool operator==(const ResultCount&, const ResultCount&) = default;
  };
  // A kernel descriptor that no plan chooses.
  struct NoPlan {
    std::size_t operation;
    friend bool operator==(const NoPlan&, const NoPlan&) = default;
  };
  struct KernelOperand {
    std::size_t operation;
    std::size_t index;
    friend bool operator==(const KernelOperand&, const KernelOperand&) = default;
  };
  struct KernelResult {
    std::size_t operation;
    friend bool operator==(const KernelResult&, const KernelResult&) = default;
  };
  struct ConversionType {
    std::size_t operation;
    friend bool operator==(const ConversionType&, const ConversionType&) = default;
  };
  struct EmptyRepeat {
    std::size_t operation;
    friend bool operator==(const EmptyRepeat&, const EmptyRepeat&) = default;
  };
  // The record's carried_inputs and invariant_inputs do not add up to the loop's `inputs` operands.
  struct InputCounts {
    std::size_t operation;
    std::size_t carried;
    std::size_t invariant;
    std::size_t inputs;
    friend bool operator==(const InputCounts&, const InputCounts&) = default;
  };
  struct ArgumentCount {
    std::size_t operation;
    std::size_t expected;
    std::size_t actual;
    friend bool operator==(const ArgumentCount&, const ArgumentCount&) = default;
  };
  struct YieldCount {
    std::size_t operation;
    std::size_t expected;
    std::size_t actual;
    friend bool operator==(const YieldCount&, const YieldCount&) = default;
  };
  // Iterated sequence `sequence` has fewer elements than the loop's count.
  struct ShortSequence {
    std::size_t operation;
    std::size_t sequence;
    std::size_t available;
    std::uint32_t required;
    friend bool operator==(const ShortSequence&, const ShortSequence&) = default;
  };
  // Element `index` of iterated sequence `sequence` is not of the first element's type.
  struct IteratedType {
    std::size_t operation;
    std::size_t sequence;
    std::size_t index;
    friend bool operator==(const IteratedType&, const IteratedType&) = default;
  };
  struct ResultType {
    std::size_t operation;
    std::size_t index;
    friend bool operator==(const ResultType&, const ResultType&) = default;
  };
  struct ArgumentType {
    std::size_t operation;
    std::size_t index;
    friend bool operator==(const ArgumentType&, const ArgumentType&) = default;
  };
  // A yield that the body does not define.
  struct UndefinedYield {
    std::size_t operation;
    MidValueId value;
    friend bool operator==(const UndefinedYield&, const UndefinedYield&) = default;
  };
  struct YieldType {
    std::size_t operation;
    std::size_t index;
    friend bool operator==(const YieldType&, const YieldType&) = default;
  };
  struct RegionCost {
    std::size_t operation;
    std::uint64_t expected;
    std::uint64_t actual;
    friend bool operator==(const RegionCost&, const RegionCost&) = default;
  };
  struct RepeatCost {
    std::size_t operation;
    std::uint64_t expected;
    std::uint64_t actual;
    friend bool operator==(const RepeatCost&, const RepeatCost&) = default;
  };
  struct UndefinedOutput {
    MidValueId value;
    friend bool operator==(const UndefinedOutput&, const UndefinedOutput&) = default;
  };
  struct GraphCost {
    std::uint64_t expected;
    std::uint64_t actual;
    friend bool operator==(const GraphCost&, const GraphCost&) = default;
  };
  using Variant =
      std::variant<ValueNumber, InputValue, UnknownValue, UndefinedOperand, OutOfScope, DuplicateValue, InputCount,
                   ResultCount, NoPlan, KernelOperand, KernelResult, ConversionType, EmptyRepeat, InputCounts,
                   ArgumentCount, YieldCount, ShortSequence, IteratedType, ResultType, ArgumentType, UndefinedYield,
                   YieldType, RegionCost, RepeatCost, UndefinedOutput, GraphCost>;
  Variant alternative;

  template <vorn::support::alternative_of<Variant> T>
  MidViolation(T value) : alternative(std::move(value)) {}  // NOLINT: implicit by design

  friend bool operator==(const MidViolation&, const MidViolation&) = default;
};

// Nothing when `graph` holds every invariant above; otherwise the first violation in walk order.
// Reads the graph only.
[[nodiscard]] std::expected<void, MidViolation> verify(const MidGraph& graph);

// Text form, one line, fields in declaration order; a kind with one field shows it in
// parentheses: `NoPlan(3)`, `UndefinedOutput(MidValueId(7))`,
// `UndefinedOperand { operation: 0, value: MidValueId(4) }`,
// `GraphCost { expected: 2048, actual: 2047 }`.
std::ostream& operator<<(std::ostream& out, const MidViolation& violation);
std::string to_string(const MidViolation& violation);

}  // namespace vorn_codegen::mid

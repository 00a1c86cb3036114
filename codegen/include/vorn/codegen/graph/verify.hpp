// verify: the structural invariants of a compute graph, checked in one walk.
//
// The graph's builders (host_input, parameter, gemm, add, flash_attention, inferred_result,
// value_sequence, repeat) only ever make graphs that verify. The general `operation` takes any
// kind, operands and result shapes, and a loop record it is given is taken as written, body
// included; such a graph may not verify. Lowering accepts more than verify does (it pairs operands
// with formats up to the shorter list, ignores results beyond the first), but a graph that
// verifies never fails to lower for a reason of its structure: only the configuration (tile count,
// input formats, precisions) or the value limit can stop it.
//
// Invariants, in the order the walk checks them:
//
//   Scopes. The top level sees all the graph's inputs and the results of its earlier operations. A
//   loop body sees its arguments and the results of its earlier operations, nothing from outside
//   (an outer value enters as an invariant). Sequences hold top-level values.
//
//   Every operation, loops included: each operand is defined in its scope before the operation
//   (UndefinedOperand).
//
//   Every operation but a loop has exactly one result (ResultCount, expected 1), which is a new value
//   of its scope with a shape in its level's shape map (MissingShape, DuplicateValue); the shape
//   inferred from its kind and operands exists (InvalidShape, with the inference's message) and
//   is the result's (ResultShape).
//
//   Every loop: count at least 1 (EmptyRepeat); then its record against its operation, body and
//   the graph's sequences: carried_inputs + invariant_inputs operands (InputCounts), one result and
//   one yield per carried value (ResultCount, YieldCount), one body argument per operand and per
//   iterated sequence (ArgumentCount), each iterated sequence a sequence of the graph with at least
//   `count` entries (UnknownSequence, ShortSequence); each entry of each sequence defined in the
//   loop's scope before the loop (UndefinedEntry); each result a new value of the scope with a
//   shape (MissingShape, DuplicateValue), the shape of its carried operand (ResultShape). Then
//   its body: each argument a new value of the body with a shape in the body's map (MissingShape,
//   DuplicateValue), that of its operand or of its sequence's first entry (ArgumentShape); the
//   body's operations, as above; each yield defined in the body (UndefinedYield), of its carried
//   argument's shape (YieldShape); the body's shape map holds nothing the body does not define
//   (StrayShape).
//
//   Every output is a top-level value (UndefinedOutput). set_outputs already keeps this; the walk
//   checks it so that the guarantee does not rest on how outputs are set.
//
// Not checked, because nothing reads them as invariants: operation identifiers (unique and
// ascending from the builders), the numbering of results (consecutive from the builders), and a
// body value reusing the number of an outer value (the scopes never meet).
//
// The walk and the first violation. Top-level operations in order, each checked as listed above
// before the next; a loop's body is walked completely, depth first, right after the loop's own
// checks, then its yields and shape map; the outputs last. Nesting is walked with an explicit stack,
// so the depth of nested loops costs heap, never call stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <utility>
#include <variant>

#include "vorn/codegen/graph/compute_graph.hpp"
#include "vorn/codegen/graph/types.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::graph {

// What verify found wrong: the first violated invariant, naming the operation it concerns (the
// loop, for its body's arguments, yields and shape map) and the value, index or counts at fault.
struct GraphViolation {
  struct UndefinedOperand {
    OperationId operation;
    ValueId value;
    friend bool operator==(const UndefinedOperand&, const UndefinedOperand&) = default;
  };
  struct ResultCount {
    OperationId operation;
    std::size_t expected;
    std::size_t actual;
    friend bool operator==(const ResultCount&, const ResultCount&) = default;
  };
  // A value defined (as an operation's result or a body's argument) without a shape in its
  // level's map: the graph's for the top level, the region's for a body.
  struct MissingShape {
    OperationId operation;
    ValueId value;
    friend bool operator==(const MissingShape&, const MissingShape&) = default;
  };
  // A value defined twice in one scope.
  struct DuplicateValue {
    OperationId operation;
    ValueId value;
    friend bool operator==(const DuplicateValue&, const DuplicateValue&) = default;
  };
  // Shape inference rejects the operation's operands; `message` is the inference's.
  struct InvalidShape {
    OperationId operation;
    std::string message;
    friend bool operator==(const InvalidShape&, const InvalidShape&) = default;
  };
  struct ResultShape {
    OperationId operation;
    std::size_t index;
    friend bool operator==(const ResultShape&, const ResultShape&) = default;
  };
  struct EmptyRepeat {
    OperationId operation;
    friend bool operator==(const EmptyRepeat&, const EmptyRepeat&) = default;
  };
  // The record's carried_inputs and invariant_inputs do not add up to the loop's `inputs` operands.
  struct InputCounts {
    OperationId operation;
    std::size_t carried;
    std::size_t invariant;
    std::size_t inputs;
    friend bool operator==(const InputCounts&, const InputCounts&) = default;
  };
  struct YieldCount {
    OperationId operation;
    std::size_t expected;
    std::size_t actual;
    friend bool operator==(const YieldCount&, const YieldCount&) = default;
  };
  struct ArgumentCount {
    OperationId operation;
    std::size_t expected;
    std::size_t actual;
    friend bool operator==(const ArgumentCount&, const ArgumentCount&) = default;
  };
  struct UnknownSequence {
    OperationId operation;
    ValueSequenceId sequence;
    friend bool operator==(const UnknownSequence&, const UnknownSequence&) = default;
  };
  // `required` is the loop's count, and at least 1: the first entry gives the argument its shape.
  struct ShortSequence {
    OperationId operation;
    ValueSequenceId sequence;
    std::size_t available;
    std::uint32_t required;
    friend bool operator==(const ShortSequence&, const ShortSequence&) = default;
  };
  struct UndefinedEntry {
    OperationId operation;
    ValueSequenceId sequence;
    ValueId value;
    friend bool operator==(const UndefinedEntry&, const UndefinedEntry&) = default;
  };
  struct ArgumentShape {
    OperationId operation;
    std::size_t index;
    friend bool operator==(const ArgumentShape&, const ArgumentShape&) = default;
  };
  struct UndefinedYield {
    OperationId operation;
    ValueId value;
    friend bool operator==(const UndefinedYield&, const UndefinedYield&) = default;
  };
  struct YieldShape {
    OperationId operation;
    std::size_t index;
    friend bool operator==(const YieldShape&, const YieldShape&) = default;
  };
  // The body's shape map holds `value`, which the body does not define.
  struct StrayShape {
    OperationId operation;
    ValueId value;
    friend bool operator==(const StrayShape&, const StrayShape&) = default;
  };
  struct UndefinedOutput {
    ValueId value;
    friend bool operator==(const UndefinedOutput&, const UndefinedOutput&) = default;
  };

  using Variant = std::variant<UndefinedOperand, ResultCount, MissingShape, DuplicateValue, InvalidShape, ResultShape,
                               EmptyRepeat, InputCounts, YieldCount, ArgumentCount, UnknownSequence, ShortSequence,
                               UndefinedEntry, ArgumentShape, UndefinedYield, YieldShape, StrayShape, UndefinedOutput>;
  Variant alternative;

  template <vorn::support::alternative_of<Variant> T>
  GraphViolation(T value) : alternative(std::move(value)) {}  // NOLINT: implicit by design

  friend bool operator==(const GraphViolation&, const GraphViolation&) = default;
};

// Nothing when `graph` holds every invariant above; otherwise the first violation in walk order.
// Reads the graph only; time is linear in its size (times a logarithm for shape lookups), memory
// one flag per value of each open scope.
[[nodiscard]] std::expected<void, GraphViolation> verify(const ComputeGraph& graph);

// Text form, one line, fields in declaration order; a kind with one identifier shows it in
// parentheses: `EmptyRepeat(OperationId(3))`,
// `ResultCount { operation: OperationId(0), expected: 1, actual: 0 }`,
// `InvalidShape { operation: OperationId(1), message: "wrong input arity" }`.
std::ostream& operator<<(std::ostream& out, const GraphViolation& violation);
std::string to_string(const GraphViolation& violation);

}  // namespace vorn_codegen::graph

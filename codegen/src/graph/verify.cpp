/*
 * Checks that a compute graph is well formed and reports the first violation found. Walk keeps an
 * explicit stack of Frames, one per open scope: the top level first, then a loop body each time a
 * Repeat operation is reached. A loop is checked against its enclosing scope and its results are
 * defined there; then its body is pushed, and its arguments are defined first. When a body runs
 * out of operations, its yields and leftover shapes are checked before it is popped. The top
 * level's outputs are checked last, and operator<< prints each violation kind as text.
 */
#include "vorn/codegen/graph/verify.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "shape_inference.hpp"
#include "verify_rules.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::graph {

namespace detail {

// Clamping keeps both spans inside the operand list: with carried_inputs 5 and 3 operands, all 3
// are carried and the rest is empty.
LoopOperands split_operands(const Operation& loop, const Repeat& record) noexcept {
  const std::span<const ValueId> inputs(loop.inputs);
  const std::size_t carried = std::min<std::size_t>(record.carried_inputs, inputs.size());
  return {inputs.first(carried), inputs.subspan(carried)};
}

// The record is checked in this fixed order, so callers always see the same violation for the same
// graph.
std::optional<GraphViolation> loop_record_violation(const Operation& loop, const Repeat& record,
                                                    std::span<const ValueSequence> sequences) {
  using V = GraphViolation;
  const std::size_t inputs = loop.inputs.size();
  const Region& body = *record.body;
  // Compared without adding the two counts, which the caller may have set to anything.
  if (record.carried_inputs > inputs || record.invariant_inputs != inputs - record.carried_inputs) {
    return V::InputCounts{loop.id, record.carried_inputs, record.invariant_inputs, inputs};
  }
  if (loop.results.size() != record.carried_inputs) {
    return V::ResultCount{loop.id, record.carried_inputs, loop.results.size()};
  }
  if (body.yields.size() != record.carried_inputs) {
    return V::YieldCount{loop.id, record.carried_inputs, body.yields.size()};
  }
  // Body arguments are all operands followed by one per iterated sequence. For example, 2 carried,
  // 1 invariant and 2 sequences need 5 arguments.
  const std::size_t arguments = inputs + record.iterated_inputs.size();
  if (body.arguments.size() != arguments) return V::ArgumentCount{loop.id, arguments, body.arguments.size()};
  // Each sequence needs count entries, and at least one even when count is 0.
  const std::uint32_t required = std::max(record.count, std::uint32_t{1});
  for (const ValueSequenceId sequence : record.iterated_inputs) {
    if (sequence.index() >= sequences.size()) return V::UnknownSequence{loop.id, sequence};
    const std::size_t available = sequences[sequence.index()].values.size();
    if (available < required) return V::ShortSequence{loop.id, sequence, available, required};
  }
  return std::nullopt;
}

}  // namespace detail

namespace {

using V = GraphViolation;

// One scope under walk: the top level or one loop body. A value is defined in it once it is
// marked at its position in the level's shape map; a value without a shape is reported before it
// could be marked, so the map's positions cover every definition.
struct Frame {
  const Operation* loop;  // the loop whose body this is; null for the top level
  const OperationList* operations;
  const ShapeMap* shapes;
  std::vector<bool> defined;  // by ShapeMap::const_iterator::position()
  // Compared with the shape map's size in close_body to detect, without a scan, that some shaped
  // value was never defined.
  std::size_t defined_count = 0;
  std::size_t next = 0;  // the next operation to check

  // The defined vector gets one slot per map position, so every value found in the map can be
  // marked.
  Frame(const Operation* owner, const OperationList& list, const ShapeMap& map)
      : loop(owner), operations(&list), shapes(&map), defined(map.positions(), false) {}

  // Looks only in this frame's own map, so a body sees its arguments and its own definitions but
  // no value of an enclosing scope.
  [[nodiscard]] bool has(ValueId value) const {
    const auto found = shapes->find(value);
    return found != shapes->end() && defined[found.position()];
  }

  // The shape of a value this scope defines.
  [[nodiscard]] const TensorShape& shape(ValueId value) const { return *shapes->lookup(value); }

  // Marks `value` defined, unless it has no shape in the level's map or is marked already.
  enum class Marked : std::uint8_t { New, Again, NoShape };
  Marked mark(ValueId value) {
    const auto found = shapes->find(value);
    if (found == shapes->end()) return Marked::NoShape;
    const std::size_t position = found.position();
    if (defined[position]) return Marked::Again;
    defined[position] = true;
    ++defined_count;
    return Marked::New;
  }

  // Defines `value`, which `operation` (a loop, for its body's arguments) introduces.
  [[nodiscard]] std::optional<GraphViolation> define(OperationId operation, ValueId value) {
    switch (mark(value)) {
      case Marked::New:
        return std::nullopt;
      case Marked::Again:
        return V::DuplicateValue{operation, value};
      case Marked::NoShape:
        break;
    }
    return V::MissingShape{operation, value};
  }
};

class Walk {
 public:
  explicit Walk(const ComputeGraph& graph) : graph_(graph) {}

  // The explicit stack keeps nesting depth off the call stack.
  std::expected<void, GraphViolation> run() {
    Frame top(nullptr, graph_.operations(), graph_.value_shapes());
    // The graph gives every input a new number and a shape: nothing to report.
    for (const GraphInput& input : graph_.inputs()) top.mark(input.value);
    stack_.push_back(std::move(top));
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      std::optional<GraphViolation> violation;
      if (frame.next < frame.operations->size()) {
        // The index is advanced before the call. Pushing a body may reallocate stack_, so `frame`
        // is not touched after this call.
        violation = operation(frame, (*frame.operations)[frame.next++]);  // may push a body
      } else {
        // The top frame is pushed first and popped last, so outputs are checked only after every
        // body has closed.
        violation = frame.loop == nullptr ? outputs(frame) : close_body(frame);
        stack_.pop_back();
      }
      if (violation) return std::unexpected(*std::move(violation));
    }
    return {};
  }

 private:
  // Operands are checked before anything else. Results are defined before inference, so a reused
  // result is reported as DuplicateValue ahead of any shape problem.
  std::optional<GraphViolation> operation(Frame& scope, const Operation& op) {
    for (const ValueId input : op.inputs) {
      if (!scope.has(input)) return V::UndefinedOperand{op.id, input};
    }
    if (const auto* loop = std::get_if<Repeat>(&op.kind.alternative)) return open_loop(scope, op, *loop);

    if (op.results.size() != 1) return V::ResultCount{op.id, 1, op.results.size()};
    const ValueId result = op.results.front();
    if (auto violation = scope.define(op.id, result)) return violation;
    auto inferred = detail::infer_shape(op.kind, op.inputs, *scope.shapes);
    if (!inferred) {
      // Inference fails with InvalidShape only.
      return V::InvalidShape{op.id, std::get<GraphError::InvalidShape>(inferred.error().alternative).message};
    }
    // Index 0, because a non-loop operation has exactly one result.
    if (*inferred != scope.shape(result)) return V::ResultShape{op.id, 0};
    return std::nullopt;
  }

  // Checks the loop against its scope, then pushes its body: `scope` is not to be used afterwards.
  std::optional<GraphViolation> open_loop(Frame& scope, const Operation& op, const Repeat& record) {
    // Checked here rather than in loop_record_violation, which accepts a count of 0.
    if (record.count == 0) return V::EmptyRepeat{op.id};
    const auto& sequences = graph_.sequences();
    if (auto violation = detail::loop_record_violation(op, record, sequences)) return violation;
    // loop_record_violation has already proved that each sequence index is valid and non-empty, so
    // the indexing here stays in range.
    for (const ValueSequenceId sequence : record.iterated_inputs) {
      for (const ValueId entry : sequences[sequence.index()].values) {
        if (!scope.has(entry)) return V::UndefinedEntry{op.id, sequence, entry};
      }
    }
    const std::span<const ValueId> carried = detail::split_operands(op, record).carried;
    // Results equal carried_inputs, which is at most the operand count, so carried[i] exists.
    for (std::size_t i = 0; i < op.results.size(); ++i) {
      if (auto violation = scope.define(op.id, op.results[i])) return violation;
      if (scope.shape(op.results[i]) != scope.shape(carried[i])) return V::ResultShape{op.id, i};
    }

    const Region& region = *record.body;
    Frame body(&op, region.operations, region.value_shapes);
    for (std::size_t i = 0; i < region.arguments.size(); ++i) {
      const ValueId argument = region.arguments[i];
      if (auto violation = body.define(op.id, argument)) return violation;
      // Operand i, or the first entry of the sequence it stands for (defined above, so it has one).
      const ValueId source = i < op.inputs.size()
                                 ? op.inputs[i]
                                 : sequences[record.iterated_inputs[i - op.inputs.size()].index()].values.front();
      if (body.shape(argument) != scope.shape(source)) return V::ArgumentShape{op.id, i};
    }
    // Pushed only after every check passes; `scope` may dangle from here on.
    stack_.push_back(std::move(body));
    return std::nullopt;
  }

  static std::optional<GraphViolation> close_body(const Frame& body) {
    const Operation& loop = *body.loop;
    const Region& region = *std::get<Repeat>(loop.kind.alternative).body;
    // Yields equal carried_inputs, which is at most the argument count, so arguments[i] is in
    // range. Yield i must match the carried argument it feeds.
    for (std::size_t i = 0; i < region.yields.size(); ++i) {
      const ValueId yield = region.yields[i];
      if (!body.has(yield)) return V::UndefinedYield{loop.id, yield};
      if (body.shape(yield) != body.shape(region.arguments[i])) return V::YieldShape{loop.id, i};
    }
    if (body.defined_count != body.shapes->size()) {
      // The loop has no end test because the count mismatch guarantees that some entry is not
      // marked defined.
      for (auto entry = body.shapes->begin();; ++entry) {
        if (!body.defined[entry.position()]) return V::StrayShape{loop.id, entry->first};
      }
    }
    return std::nullopt;
  }

  // Outputs must be defined at the top level; a value defined only inside a body does not count.
  std::optional<GraphViolation> outputs(const Frame& top) const {
    for (const ValueId output : graph_.outputs()) {
      if (!top.has(output)) return V::UndefinedOutput{output};
    }
    return std::nullopt;
  }

  const ComputeGraph& graph_;
  std::vector<Frame> stack_;
};

}  // namespace

std::expected<void, GraphViolation> verify(const ComputeGraph& graph) { return Walk(graph).run(); }

std::ostream& operator<<(std::ostream& out, const GraphViolation& violation) {
  std::visit(vorn::support::overloaded{
                 [&](const V::UndefinedOperand& v) {
                   out << "UndefinedOperand { operation: " << v.operation << ", value: " << v.value << " }";
                 },
                 [&](const V::ResultCount& v) {
                   out << "ResultCount { operation: " << v.operation << ", expected: " << v.expected
                       << ", actual: " << v.actual << " }";
                 },
                 [&](const V::MissingShape& v) {
                   out << "MissingShape { operation: " << v.operation << ", value: " << v.value << " }";
                 },
                 [&](const V::DuplicateValue& v) {
                   out << "DuplicateValue { operation: " << v.operation << ", value: " << v.value << " }";
                 },
                 [&](const V::InvalidShape& v) {
                   out << "InvalidShape { operation: " << v.operation
                       << ", message: " << vorn::support::quoted(v.message) << " }";
                 },
                 [&](const V::ResultShape& v) {
                   out << "ResultShape { operation: " << v.operation << ", index: " << v.index << " }";
                 },
                 [&](const V::EmptyRepeat& v) { out << "EmptyRepeat(" << v.operation << ")"; },
                 [&](const V::InputCounts& v) {
                   out << "InputCounts { operation: " << v.operation << ", carried: " << v.carried
                       << ", invariant: " << v.invariant << ", inputs: " << v.inputs << " }";
                 },
                 [&](const V::YieldCount& v) {
                   out << "YieldCount { operation: " << v.operation << ", expected: " << v.expected
                       << ", actual: " << v.actual << " }";
                 },
                 [&](const V::ArgumentCount& v) {
                   out << "ArgumentCount { operation: " << v.operation << ", expected: " << v.expected
                       << ", actual: " << v.actual << " }";
                 },
                 [&](const V::UnknownSequence& v) {
                   out << "UnknownSequence { operation: " << v.operation << ", sequence: " << v.sequence << " }";
                 },
                 [&](const V::ShortSequence& v) {
                   out << "ShortSequence { operation: " << v.operation << ", sequence: " << v.sequence
                       << ", available: " << v.available << ", required: " << v.required << " }";
                 },
                 [&](const V::UndefinedEntry& v) {
                   out << "UndefinedEntry { operation: " << v.operation << ", sequence: " << v.sequence
                       << ", value: " << v.value << " }";
                 },
                 [&](const V::ArgumentShape& v) {
                   out << "ArgumentShape { operation: " << v.operation << ", index: " << v.index << " }";
                 },
                 [&](const V::UndefinedYield& v) {
                   out << "UndefinedYield { operation: " << v.operation << ", value: " << v.value << " }";
                 },
                 [&](const V::YieldShape& v) {
                   out << "YieldShape { operation: " << v.operation << ", index: " << v.index << " }";
                 },
                 [&](const V::StrayShape& v) {
                   out << "StrayShape { operation: " << v.operation << ", value: " << v.value << " }";
                 },
                 [&](const V::UndefinedOutput& v) { out << "UndefinedOutput(" << v.value << ")"; },
             },
             violation.alternative);
  return out;
}

std::string to_string(const GraphViolation& violation) { return vorn::support::to_string_via_stream(violation); }

}  // namespace vorn_codegen::graph

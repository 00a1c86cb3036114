#include <utility>

#include "../graph/verify_rules.hpp"
#include "context.hpp"
#include "lowering.hpp"

namespace vorn_codegen::mid::detail {
namespace {

// The sequence's elements looked up in `scope` and brought to the first element's type, which is
// returned as the type of the body argument that stands for them.
std::expected<TensorType, LoweringError> lower_sequence(const graph::ValueSequence& sequence, graph::OperationId loop,
                                                        const ScopeMap& scope, const CostModel& model,
                                                        LoweringState& state, MidOperationList& operations,
                                                        std::vector<MidValueId>& elements) {
  elements.reserve(sequence.values.size());
  for (const graph::ValueId value : sequence.values) {
    const auto element = lookup(scope, value);
    if (!element) return std::unexpected(element.error());
    elements.push_back(*element);
  }
  TensorType type = state.get(elements.front()).tensor_type;
  for (MidValueId& element : elements) element = ensure_format(element, type.format, loop, model, state, operations);
  return type;
}

}  // namespace

std::expected<void, LoweringError> append_repeat(Lowering& lowering, const graph::Operation& operation,
                                                 const graph::Repeat& repeat, ScopeMap& scope,
                                                 MidOperationList& operations) {
  const graph::ComputeGraph& graph = lowering.graph;
  const CostModel& model = lowering.model;
  LoweringState& state = lowering.state;
  // A loop built through the general `operation` can break its record; reading it anyway would
  // read out of range.
  if (graph::detail::loop_record_violation(operation, repeat, graph.sequences())) {
    return std::unexpected(LoweringError::MalformedOperation{operation.id});
  }
  const graph::Region& region = *repeat.body;

  // Built straight into the loop's own lists; the argument types go through a buffer that every
  // loop reuses (it is read before the body is lowered, so nested loops may overwrite it).
  MidValueList operands;
  std::vector<TensorType>& argument_types = lowering.scratch.argument_types;
  argument_types.clear();
  operands.reserve(operation.inputs.size());
  for (const graph::ValueId input : operation.inputs) {
    const auto operand = lookup(scope, input);
    if (!operand) return std::unexpected(operand.error());
    operands.push_back(*operand);
    argument_types.push_back(state.get(*operand).tensor_type);
  }

  // The sequences are lowered into lists that every loop reuses, then copied into the loop's own
  // before the body is lowered (a nested loop reuses the lists too).
  std::vector<std::vector<MidValueId>>& sequences = lowering.scratch.sequences;
  const std::size_t sequence_count = repeat.iterated_inputs.size();
  if (sequences.size() < sequence_count) sequences.resize(sequence_count);
  for (std::size_t s = 0; s < sequence_count; ++s) {
    const graph::ValueSequence& sequence = graph.sequences()[repeat.iterated_inputs[s].index()];
    sequences[s].clear();
    auto type = lower_sequence(sequence, operation.id, scope, model, state, operations, sequences[s]);
    if (!type) return std::unexpected(type.error());
    argument_types.push_back(*std::move(type));
  }
  std::vector<std::vector<MidValueId>> iterated(sequences.cbegin(),
                                                sequences.cbegin() + static_cast<std::ptrdiff_t>(sequence_count));

  // The body sees its own arguments and results only; an outer value enters as an invariant.
  // Each loop depth keeps one scope table, emptied for the next body at that depth, so lowering a
  // loop allocates no table once the first body at its depth has sized it.
  ScopeMap& body_scope = lowering.body_scope(lowering.loop_depth);
  MidRegion body;
  body.arguments.reserve(region.arguments.size());
  for (std::size_t i = 0; i < region.arguments.size(); ++i) {
    const MidValueId argument = state.value(region.arguments[i], std::move(argument_types[i]));
    body_scope.insert(region.arguments[i], argument);
    body.arguments.push_back(argument);
  }

  if (lowering.loop_depth == kMaxLoopDepth) return std::unexpected(LoweringError::LoopTooDeep{operation.id});
  MidOperationList& lowered_body = lowering.body_list(lowering.loop_depth);
  ++lowering.loop_depth;
  auto done = append_operations(lowering, region.operations, body_scope, region.value_shapes, lowered_body);
  --lowering.loop_depth;
  if (!done) return std::unexpected(done.error());

  // Each yield goes back to its carried value's format, so every iteration starts alike.
  body.yields.reserve(region.yields.size());
  for (std::size_t i = 0; i < region.yields.size(); ++i) {
    const auto yield = lookup(body_scope, region.yields[i]);
    if (!yield) return std::unexpected(yield.error());
    const TensorFormat carried = state.get(operands[i]).tensor_type.format;
    body.yields.push_back(ensure_format(*yield, carried, operation.id, model, state, lowered_body));
  }
  // Reserved while empty, the body's own list is exactly as long as the body.
  body.operations.reserve(lowered_body.size());
  for (MidOperation& lowered : lowered_body) body.operations.push_back(std::move(lowered));
  lowered_body.clear();
  body.estimated_cost = total_cost(body.operations);

  MidValueList results;
  results.reserve(operation.results.size());
  for (std::size_t i = 0; i < operation.results.size(); ++i) {
    const MidValueId result = state.value(operation.results[i], TensorType(state.get(operands[i]).tensor_type));
    scope.insert(operation.results[i], result);
    results.push_back(result);
  }

  const std::uint64_t cost = repeat_cost(body.estimated_cost, repeat.count);
  operations.push_back(MidOperation{
      operation.id, std::move(operands), std::move(results),
      MidRepeat{repeat.count, repeat.carried_inputs, repeat.invariant_inputs, std::move(iterated), std::move(body)},
      cost});
  return {};
}

std::expected<void, LoweringError> lower_repeat(const graph::Operation& operation, const graph::Repeat& repeat,
                                                ScopeMap& scope, const graph::ComputeGraph& graph,
                                                const LoweringConfig& config, const CostModel& model,
                                                LoweringState& state, MidOperationList& operations) {
  Lowering lowering{graph, config, model, state, nullptr, {}};
  return append_repeat(lowering, operation, repeat, scope, operations);
}

}  // namespace vorn_codegen::mid::detail

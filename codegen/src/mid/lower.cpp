#include "vorn/codegen/mid/lower.hpp"
#include "vorn/codegen/mid/explain.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "context.hpp"
#include "lowering.hpp"

namespace vorn_codegen::mid {
namespace detail {
namespace {

// The cheapest candidate and what it costs: the kernel's own share is kept, because the kernel
// emitted for the plan is priced with exactly the types it was priced with here.
struct Choice {
  std::size_t plan = 0;
  std::uint64_t price = 0;
  std::uint64_t kernel_cost = 0;
};

// Prices every candidate in order (conversions of the paired operands plus the kernel) and keeps
// the first of the cheapest. Creates nothing. With `record`, also writes down every price.
std::optional<Choice> choose(std::span<const Plan> candidates, const graph::TensorShape& result_shape,
                             const CostModel& model, Scratch& scratch, PlanDecision* record) {
  std::optional<Choice> best;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    const Plan& plan = candidates[index];
    const std::size_t pairs = std::min(scratch.operands.size(), plan.inputs.size());
    std::uint64_t conversion = 0;
    PricedPlan* priced = nullptr;
    if (record != nullptr) {
      priced = &record->candidates.emplace_back(PricedPlan{plan.kernel, plan.inputs, plan.output, 0, {}, 0});
    }
    for (std::size_t i = 0; i < pairs; ++i) {
      const TensorType& operand = *scratch.types[i];
      const std::uint64_t cost = conversion_cost(operand, plan.inputs[i], model);
      if (priced != nullptr) priced->conversion_costs.push_back(cost);
      conversion = saturating_add(conversion, cost);
      if (i == scratch.planned.size()) scratch.planned.push_back(operand);
      scratch.planned[i].shape = operand.shape;
      scratch.planned[i].format = plan.inputs[i];
    }
    if (!scratch.planned_output) scratch.planned_output.emplace(TensorType{result_shape, plan.output});
    scratch.planned_output->shape = result_shape;
    scratch.planned_output->format = plan.output;
    const std::uint64_t kernel =
        model.kernel_cost(plan.kernel, std::span(scratch.planned.data(), pairs), *scratch.planned_output);
    const std::uint64_t price = saturating_add(conversion, kernel);
    if (priced != nullptr) {
      priced->kernel_cost = kernel;
      priced->total = price;
    }
    if (!best || price < best->price) best = Choice{index, price, kernel};
  }
  if (record != nullptr && best) {
    record->chosen = best->plan;
    const auto same_price = [&](const PricedPlan& other) { return other.total == best->price; };
    record->reason = std::ranges::count_if(record->candidates, same_price) > 1 ? DecisionReason::TieBrokenByOrder
                                                                               : DecisionReason::Cheapest;
  }
  return best;
}

// Finds result shapes in a level's shape map. Operations come in order and their first results in
// ascending order, as the map iterates, so a cursor that moves forward finds each in amortised
// constant time and reads the map front to back (a search per operation would touch a million-
// entry map at random). A key behind the cursor, possible only in a hand-built body, is searched.
class ShapeCursor {
 public:
  explicit ShapeCursor(const graph::ShapeMap& shapes) : shapes_(shapes), next_(shapes.begin()) {}

  // Keys are compared on their own; the shape is found once, for the entry taken.
  [[nodiscard]] const graph::TensorShape* find(graph::ValueId value) {
    const auto end = shapes_.end();
    if (next_ == end || value < next_.key()) {
      const auto found = shapes_.find(value);
      return found == end ? nullptr : &found->second;
    }
    while (next_ != end && next_.key() < value) ++next_;
    if (next_ == end || next_.key() != value) return nullptr;
    const graph::TensorShape* shape = &(*next_).second;
    ++next_;
    return shape;
  }

 private:
  const graph::ShapeMap& shapes_;
  graph::ShapeMap::const_iterator next_;
};

// The slot of the decision for an operation of `kind` on operands of `types` with result shape
// `result`. The hash reads the fields that tell the types of a model apart; the slot's key is
// compared whole.
RememberedDecision& decision_slot(Lowering& lowering, std::size_t kind, std::span<const TensorType* const> types,
                                  const graph::TensorShape& result) {
  std::uint64_t hash = 0xcbf29ce484222325U ^ kind;
  const auto mix = [&](std::uint64_t word) { hash = (hash ^ word) * 0x100000001b3U; };
  const auto mix_shape = [&](const graph::TensorShape& shape) {
    mix(shape.rank());
    for (const std::uint32_t extent : shape.dimensions) mix(extent);
  };
  for (const TensorType* type : types) {
    mix_shape(type->shape);
    const Layout& layout = type->format.layout;
    mix(type->format.precision.alternative.index() | layout.order.alternative.index() << 4U |
        static_cast<std::uint64_t>(layout.sharding) << 8U | std::uint64_t{layout.tile_count} << 16U);
    if (const auto* amp = std::get_if<AmpOrder>(&layout.order.alternative)) mix(amp->alternative.index());
  }
  mix_shape(result);
  hash ^= hash >> 32U;
  return lowering.decisions[hash % kRememberedDecisions];
}

bool remembers(const RememberedDecision& slot, std::size_t kind, std::span<const TensorType* const> types,
               const graph::TensorShape& result) {
  if (!slot.plan || slot.kind != kind || slot.operands.size() != types.size() || slot.result != result) return false;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (slot.operands[i] != *types[i]) return false;
  }
  return true;
}

// A decision for one operation: its plan, what converting each paired operand to the plan's input
// costs step by step, and the kernel's cost. Remembered or fresh, it is applied the same way.
struct Decision {
  const Plan* plan;
  std::span<const ConversionSteps> steps;  // one per operand paired with the plan's inputs
  std::uint64_t kernel_cost;
};

Decision remembered(const RememberedDecision& slot) { return Decision{&*slot.plan, slot.steps, slot.kernel_cost}; }

// Chooses a plan for `operation` afresh, its operands in `lowering.scratch`, telling the observer
// if one listens. With `slot`, the decision is written into it and read from there; otherwise it
// is held in the scratch buffers. Creates no value.
std::expected<Decision, LoweringError> decide(Lowering& lowering, const graph::Operation& operation,
                                              const graph::TensorShape& shape, RememberedDecision* slot) {
  Scratch& scratch = lowering.scratch;
  scratch.formats.clear();
  for (const TensorType* type : scratch.types) scratch.formats.push_back(type->format);
  const std::span<const Plan> candidates = plans_into(operation, scratch.formats, lowering.config, scratch.plans);
  std::optional<PlanDecision> record;
  if (lowering.observer != nullptr) record.emplace(PlanDecision{operation.id, {}, 0, DecisionReason::Cheapest});
  const std::optional<Choice> choice = choose(candidates, shape, lowering.model, scratch, record ? &*record : nullptr);
  if (!choice) return std::unexpected(LoweringError::NoCandidate{operation.id});
  if (record) lowering.observer->decided(*record);
  const Plan& plan = candidates[choice->plan];
  const std::size_t pairs = std::min(scratch.operands.size(), plan.inputs.size());
  std::vector<ConversionSteps>& steps = slot != nullptr ? slot->steps : scratch.steps;
  steps.clear();
  for (std::size_t i = 0; i < pairs; ++i) {
    steps.push_back(conversion_steps(*scratch.types[i], plan.inputs[i], lowering.model));
  }
  if (slot == nullptr) return Decision{&plan, steps, choice->kernel_cost};
  slot->kind = operation.kind.alternative.index();
  slot->operands.clear();
  for (const TensorType* type : scratch.types) slot->operands.push_back(*type);
  slot->result = shape;
  slot->plan = plan;
  slot->kernel_cost = choice->kernel_cost;
  return remembered(*slot);
}

// Appends the decision's conversions of the operands in `scratch` and the kernel operation, and
// enters the result in `scope`.
void apply(const Decision& decision, graph::OperationId source, graph::ValueId result_value,
           const graph::TensorShape& shape, const Scratch& scratch, LoweringState& state, ScopeMap& scope,
           MidOperationList& lowered) {
  const Plan& plan = *decision.plan;
  MidValueList converted;
  converted.reserve(decision.steps.size());
  for (std::size_t i = 0; i < decision.steps.size(); ++i) {
    converted.push_back(ensure_format(scratch.operands[i], plan.inputs[i], source, decision.steps[i], state, lowered));
  }
  const MidValueId result = state.value(result_value, TensorType{shape, plan.output});
  lowered.emplace_back(source, std::move(converted), MidValueList{result}, plan.kernel, decision.kernel_cost);
  scope.insert(result_value, result);
}

}  // namespace

std::expected<std::uint64_t, LoweringError> append_operations(Lowering& lowering,
                                                              const graph::OperationList& operations, ScopeMap& scope,
                                                              const graph::ShapeMap& shapes,
                                                              MidOperationList& lowered) {
  Scratch& scratch = lowering.scratch;
  LoweringState& state = lowering.state;
  ShapeCursor result_shapes{shapes};
  std::uint64_t cost = 0;
  std::size_t counted = lowered.size();
  const auto count_appended = [&] {
    for (; counted < lowered.size(); ++counted) cost = saturating_add(cost, lowered[counted].estimated_cost);
  };
  for (const graph::Operation& operation : operations) {
    // The limit is reported at the operation whose values passed it (or the loop whose arguments
    // did), before any error a later operation would give.
    if (state.exhausted()) return std::unexpected(LoweringError::TooManyValues{});
    if (const auto* repeat = std::get_if<graph::Repeat>(&operation.kind.alternative)) {
      if (auto done = append_repeat(lowering, operation, *repeat, scope, lowered); !done) {
        return std::unexpected(done.error());
      }
      count_appended();
      continue;
    }

    // The operands' types are read once here; values never move, and none is created until the
    // decision is taken.
    scratch.operands.clear();
    scratch.types.clear();
    for (const graph::ValueId input : operation.inputs) {
      const std::uint32_t number = scope.number_of(input);
      if (number == ScopeMap::kAbsent) return std::unexpected(LoweringError::UnknownValue{input});
      const MidValueId operand{number};
      scratch.operands.push_back(operand);
      scratch.types.push_back(&state.get(operand).tensor_type);
    }

    if (operation.results.empty()) return std::unexpected(LoweringError::MalformedOperation{operation.id});
    const graph::ValueId result_value = operation.results.front();
    const graph::TensorShape* shape = result_shapes.find(result_value);
    if (shape == nullptr) return std::unexpected(LoweringError::MissingShape{result_value});

    // Without an observer, a decision is remembered, and one remembered is taken as it is: an
    // explanation wants every candidate priced.
    const std::size_t kind = operation.kind.alternative.index();
    RememberedDecision* slot =
        lowering.observer == nullptr ? &decision_slot(lowering, kind, scratch.types, *shape) : nullptr;
    const std::expected<Decision, LoweringError> decision = slot != nullptr && remembers(*slot, kind, scratch.types, *shape)
                                                               ? std::expected<Decision, LoweringError>(remembered(*slot))
                                                               : decide(lowering, operation, *shape, slot);
    if (!decision) return std::unexpected(decision.error());
    apply(*decision, operation.id, result_value, *shape, scratch, state, scope, lowered);
    count_appended();
  }
  if (state.exhausted()) return std::unexpected(LoweringError::TooManyValues{});
  return cost;
}

std::expected<MidOperationList, LoweringError> lower_operations(const graph::OperationList& operations, ScopeMap& scope,
                                                                const graph::ShapeMap& shapes,
                                                                const graph::ComputeGraph& graph,
                                                                const LoweringConfig& config, const CostModel& model,
                                                                LoweringState& state) {
  Lowering lowering{graph, config, model, state, nullptr, {}};
  MidOperationList lowered;
  if (auto done = append_operations(lowering, operations, scope, shapes, lowered); !done) {
    return std::unexpected(done.error());
  }
  return lowered;
}

std::uint64_t total_cost(const MidOperationList& operations) noexcept {
  std::uint64_t total = 0;
  for (const MidOperation& operation : operations) total = saturating_add(total, operation.estimated_cost);
  return total;
}

std::expected<MidGraph, LoweringError> lower(const graph::ComputeGraph& graph, const LoweringConfig& config,
                                             const CostModel& model, std::size_t value_limit,
                                             LoweringObserver* observer) {
  if (config.tile_count == 0) return std::unexpected(LoweringError::EmptyTileGroup{});

  LoweringState state{value_limit};
  ScopeMap scope;
  // Top-level values are numbered from 0 up to the graph's counter: one table, sized once.
  scope.reserve(graph.next_value());
  // Each top-level value of the graph is lowered to one value; body values and conversions add
  // more. The table's first chunk holds that many, and a value in it is found with one comparison.
  // (Counted from the values the graph holds, not its counter, which a failed repeat advances.)
  state.reserve(graph.values().size());
  MidGraph lowered;
  lowered.inputs.reserve(graph.inputs().size());
  for (const graph::GraphInput& input : graph.inputs()) {
    const auto format = config.inputs.find(input.value);
    if (format == config.inputs.end()) return std::unexpected(LoweringError::MissingInputType{input.value});
    const MidValueId value = state.value(input.value, TensorType{input.shape, format->second});
    scope.insert(input.value, value);
    lowered.inputs.push_back(MidInput{input.name, input.kind, value});
  }

  Lowering lowering{graph, config, model, state, observer, {}};
  const auto cost = append_operations(lowering, graph.operations(), scope, graph.value_shapes(), lowered.operations);
  if (!cost) return std::unexpected(cost.error());

  lowered.outputs.reserve(graph.outputs().size());
  for (const graph::ValueId output : graph.outputs()) {
    const auto value = lookup(scope, output);
    if (!value) return std::unexpected(value.error());
    lowered.outputs.push_back(*value);
  }

  if (state.exhausted()) return std::unexpected(LoweringError::TooManyValues{});
  lowered.estimated_cost = *cost;
  lowered.values = std::move(state).take_values();
  return lowered;
}

}  // namespace detail

std::expected<MidGraph, LoweringError> lower(const graph::ComputeGraph& graph, const LoweringConfig& config,
                                             const CostModel& model) {
  return detail::lower(graph, config, model, LoweringState::kMaxValues);
}

std::expected<MidGraph, LoweringError> lower(const graph::ComputeGraph& graph, const LoweringConfig& config,
                                             const CostModel& model, LoweringObserver& observer) {
  return detail::lower(graph, config, model, LoweringState::kMaxValues, &observer);
}

}  // namespace vorn_codegen::mid

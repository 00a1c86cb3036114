// Renumbering in the order lowering creates values: the inputs, then per operation its results,
// for a loop first its body's arguments and values. One walk numbers each definition and rewrites
// each use, which always comes after its definition in that order.
#include <optional>
#include <utility>
#include <vector>

#include "optimize_passes.hpp"

namespace vorn_codegen::mid::detail {
namespace {

class Renumber {
 public:
  explicit Renumber(MidGraph& graph) {
    old_ = take_list(graph.values);
    number_.assign(old_.size(), kNoValue);
    values_.reserve(old_.size());
  }

  MidValueId define(MidValueId value) {
    const auto id = MidValueId{static_cast<std::uint32_t>(values_.size())};
    number_[value.index()] = id.index();
    MidValue& old = old_[value.index()];
    values_.push_back(MidValue{id, std::move(old.tensor_type), old.origin});
    return id;
  }

  [[nodiscard]] MidValueId use(MidValueId value) const { return MidValueId{number_[value.index()]}; }

  // Renumbers, and with a model prices each operation once its operands and results have their
  // new numbers (a loop once its body is done).
  void run(Operations& operations, const CostModel* model) {
    std::optional<Pricing> pricing;
    if (model != nullptr) pricing.emplace(*model);
    const auto type_of = [&](MidValueId value) -> const TensorType& { return values_[value.index()].tensor_type; };
    walk_nested<false>(
        operations, [](Operations&) {},
        [&](MidOperation& operation, std::size_t) {
          for (MidValueId& input : operation.inputs) input = use(input);
          if (auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative)) {
            for (auto& elements : loop->iterated_inputs) {
              for (MidValueId& element : elements) element = use(element);
            }
            for (MidValueId& argument : loop->body->arguments) argument = define(argument);
            return true;
          }
          for (MidValueId& result : operation.results) result = define(result);
          if (pricing) operation.estimated_cost = pricing->price(operation, type_of);
          return false;
        },
        [&](MidOperation& operation) {
          for (MidValueId& yield : std::get<MidRepeat>(operation.kind.alternative).body->yields) yield = use(yield);
          for (MidValueId& result : operation.results) result = define(result);
          if (pricing) sum_loop(operation);
        },
        [](Operations&) {});
  }

  std::vector<MidValue> take() && { return std::move(values_); }

 private:
  std::vector<MidValue> old_;
  std::vector<std::uint32_t> number_;  // per old value: its new number
  std::vector<MidValue> values_;
};

}  // namespace

void renumber_values_in_place(MidGraph& graph, const CostModel* model) {
  Renumber renumber(graph);
  for (MidInput& input : graph.inputs) input.value = renumber.define(input.value);
  renumber.run(graph.operations, model);
  for (MidValueId& output : graph.outputs) output = renumber.use(output);
  replace_list(graph.values, std::move(renumber).take());
  if (model != nullptr) graph.estimated_cost = total_cost(graph.operations);
}

}  // namespace vorn_codegen::mid::detail

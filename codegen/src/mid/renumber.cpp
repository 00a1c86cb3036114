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
  explicit Renumber(const MidValueTable& values) : values_(values), number_(values.size(), kNoValue) {
    old_of_.reserve(values.size());
  }

  MidValueId define(MidValueId value) {
    const auto id = MidValueId{static_cast<std::uint32_t>(old_of_.size())};
    number_[value.index()] = id.index();
    old_of_.push_back(value.index());
    return id;
  }

  [[nodiscard]] MidValueId use(MidValueId value) const { return MidValueId{number_[value.index()]}; }

  // Renumbers, and with a model prices each operation while its numbers still name the table's
  // places (a loop once its body is done), summing the costs of `operations` on the way (the
  // saturating sum does not depend on the order); returns that sum.
  std::uint64_t run(Operations& operations, const CostModel* model) {
    std::optional<Pricing> pricing;
    if (model != nullptr) pricing.emplace(*model);
    const auto type_of = [&](MidValueId value) -> const TensorType& { return values_[value.index()].tensor_type; };
    std::size_t depth = 0;  // lists being walked: 1 in `operations` itself
    std::uint64_t total = 0;
    walk_nested<false>(
        operations, [&](Operations&) { ++depth; },
        [&](MidOperation& operation, std::size_t) {
          auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative);
          if (pricing && loop == nullptr) operation.estimated_cost = pricing->price(operation, type_of);
          if (depth == 1 && loop == nullptr) total = saturating_add(total, operation.estimated_cost);
          for (MidValueId& input : operation.inputs) input = use(input);
          if (loop != nullptr) {
            for (auto& elements : loop->iterated_inputs) {
              for (MidValueId& element : elements) element = use(element);
            }
            for (MidValueId& argument : loop->body->arguments) argument = define(argument);
            return true;
          }
          for (MidValueId& result : operation.results) result = define(result);
          return false;
        },
        [&](MidOperation& operation) {
          for (MidValueId& yield : std::get<MidRepeat>(operation.kind.alternative).body->yields) yield = use(yield);
          for (MidValueId& result : operation.results) result = define(result);
          if (pricing) sum_loop(operation);
          if (depth == 1) total = saturating_add(total, operation.estimated_cost);
        },
        [&](Operations&) { --depth; });
    return total;
  }

  // The table in the new order, each value copied from its old place once (a type is nearly always held
  // inline, so a copy costs what a move does). Renumbering keeps most of lowering's order, so the old table is
  // read nearly in sequence.
  [[nodiscard]] MidValueTable place_values() const {
    MidValueTable renumbered;
    renumbered.reserve(old_of_.size());
    for (std::size_t n = 0; n < old_of_.size(); ++n) {
      const MidValue& old = values_[old_of_[n]];
      renumbered.push_back(MidValue{MidValueId{static_cast<std::uint32_t>(n)}, old.tensor_type, old.origin});
    }
    return renumbered;
  }

 private:
  const MidValueTable& values_;
  PerValueTable<std::uint32_t> number_;  // per old value: its new number
  PerValueTable<std::uint32_t> old_of_;  // per new number: the old value
};

}  // namespace

void renumber_values_in_place(MidGraph& graph, const CostModel* model) {
  Renumber renumber(graph.values);
  for (MidInput& input : graph.inputs) input.value = renumber.define(input.value);
  const std::uint64_t total = renumber.run(graph.operations, model);
  for (MidValueId& output : graph.outputs) output = renumber.use(output);
  graph.values = renumber.place_values();
  if (model != nullptr) graph.estimated_cost = total;
}

}  // namespace vorn_codegen::mid::detail

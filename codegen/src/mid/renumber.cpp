// Renumbering in the order lowering creates values: the inputs, then per operation its results,
// for a loop first its body's arguments and values. One walk numbers each definition and rewrites
// each use, which always comes after its definition in that order.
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

  // Renumbers every definition and use of `operations`, loop bodies included.
  void run(Operations& operations) {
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
          return false;
        },
        [&](MidOperation& operation) {
          for (MidValueId& yield : std::get<MidRepeat>(operation.kind.alternative).body->yields) yield = use(yield);
          for (MidValueId& result : operation.results) result = define(result);
        },
        [](Operations&) {});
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

void renumber_values_in_place(MidGraph& graph) {
  Renumber renumber(graph.values);
  for (MidInput& input : graph.inputs) input.value = renumber.define(input.value);
  renumber.run(graph.operations);
  for (MidValueId& output : graph.outputs) output = renumber.use(output);
  graph.values = renumber.place_values();
}

}  // namespace vorn_codegen::mid::detail

// Dead value removal, backwards over each scope: an operation is needed when one of its results
// is, starting from the outputs and, in each needed loop's body, from all its yields (the loop
// hands every one on). A loop body's unused invariant and iterated arguments leave the loop.
#include <vector>

#include "optimize_passes.hpp"

namespace vorn_codegen::mid::detail {
namespace {

std::size_t operation_count(const Operations& operations) {
  std::size_t count = operations.size();
  for (const MidOperation& operation : operations) {
    if (const auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative)) {
      count += operation_count(loop->body->operations);
    }
  }
  return count;
}

class Dead {
 public:
  explicit Dead(const MidGraph& graph) : live_(graph.values.size(), false) {
    for (const MidValueId output : graph.outputs) live_[output.index()] = true;
  }

  void scope(Operations& operations) {
    std::vector<bool> drop;
    for (std::size_t i = operations.size(); i-- > 0;) {
      MidOperation& operation = operations[i];
      bool needed = false;
      for (const MidValueId result : operation.results) needed = needed || live_[result.index()];
      if (!needed) {
        if (drop.empty()) drop.resize(operations.size(), false);
        drop[i] = true;
        const auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative);
        removed_operations += 1 + (loop != nullptr ? operation_count(loop->body->operations) : 0);
        continue;
      }
      if (auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative)) {
        for (const MidValueId yield : loop->body->yields) live_[yield.index()] = true;
        scope(loop->body->operations);
        drop_unused_arguments(operation, *loop);
        for (const auto& elements : loop->iterated_inputs) {
          for (const MidValueId element : elements) live_[element.index()] = true;
        }
      }
      for (const MidValueId input : operation.inputs) live_[input.index()] = true;
    }
    if (!drop.empty()) erase_marked(operations, drop);
  }

  std::size_t removed_operations = 0;
  std::size_t removed_inputs = 0;

 private:
  // Carried arguments stay: they are the loop's state, whether the body reads them or not.
  void drop_unused_arguments(MidOperation& operation, MidRepeat& loop) {
    MidRegion& body = *loop.body;
    const std::size_t carried = loop.carried_inputs;
    const std::size_t operands = operation.inputs.size();
    std::vector<MidValueId> inputs;
    std::vector<MidValueId> arguments;
    std::vector<std::vector<MidValueId>> iterated;
    for (std::size_t i = 0; i < body.arguments.size(); ++i) {
      const bool keep = i < carried || live_[body.arguments[i].index()];
      if (!keep) continue;
      arguments.push_back(body.arguments[i]);
      if (i < operands) {
        inputs.push_back(operation.inputs[i]);
      } else {
        iterated.push_back(loop.iterated_inputs[i - operands]);
      }
    }
    if (arguments.size() == body.arguments.size()) return;
    removed_inputs += body.arguments.size() - arguments.size();
    loop.invariant_inputs = inputs.size() - carried;
    operation.inputs.assign(inputs.begin(), inputs.end());
    body.arguments.assign(arguments.begin(), arguments.end());
    loop.iterated_inputs.assign(std::make_move_iterator(iterated.begin()), std::make_move_iterator(iterated.end()));
  }

  std::vector<bool> live_;  // per value
};

}  // namespace

bool remove_dead_values_in_place(MidGraph& graph, OptimizeReport& report) {
  Dead dead(graph);
  dead.scope(graph.operations);
  report.operations_removed += dead.removed_operations;
  report.loop_inputs_removed += dead.removed_inputs;
  return dead.removed_operations != 0 || dead.removed_inputs != 0;
}

}  // namespace vorn_codegen::mid::detail

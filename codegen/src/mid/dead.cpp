// Dead value removal, backwards over each scope: an operation is needed when one of its results
// is, starting from the outputs and, in each needed loop's body, from all its yields (the loop
// hands every one on). A loop body's unused invariant and iterated arguments leave the loop.
#include <cstdint>
#include <vector>

#include "optimize_passes.hpp"

namespace vorn_codegen::mid::detail {
namespace {

// The operations of `operations` and of every loop body within them.
std::size_t operation_count(Operations& operations) {
  std::size_t count = 0;
  walk_nested<false>(
      operations, [&](Operations& list) { count += list.size(); },
      [](MidOperation& operation, std::size_t) {
        return std::holds_alternative<MidRepeat>(operation.kind.alternative);
      },
      [](MidOperation&) {}, [](Operations&) {});
  return count;
}

class Dead {
 public:
  explicit Dead(const MidGraph& graph) : live_(graph.values.size(), 0) {
    for (const MidValueId output : graph.outputs) live_[output.index()] = 1;
  }

  void run(Operations& operations) {
    walk_nested<true>(
        operations, [&](Operations& list) { drops_.enter(list); },
        [&](MidOperation& operation, std::size_t index) { return visit(operation, index); },
        [&](MidOperation& operation) {
          auto& loop = std::get<MidRepeat>(operation.kind.alternative);
          drop_unused_arguments(operation, loop);
          for (const auto& elements : loop.iterated_inputs) {
            for (const MidValueId element : elements) live_[element.index()] = 1;
          }
          for (const MidValueId input : operation.inputs) live_[input.index()] = 1;
        },
        [&](Operations& list) { drops_.leave(list); });
  }

  std::size_t removed_operations = 0;
  std::size_t removed_inputs = 0;

 private:
  // Marks a dead operation to be dropped, or a needed one's operands live. Returns whether it is a
  // needed loop, whose body comes next (its yields are live: the loop hands every one on).
  bool visit(MidOperation& operation, std::size_t index) {
    bool needed = false;
    for (const MidValueId result : operation.results) needed = needed || live_[result.index()] != 0;
    auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative);
    if (!needed) {
      drops_.mark(index);
      removed_operations += 1 + (loop != nullptr ? operation_count(loop->body->operations) : 0);
      return false;
    }
    if (loop != nullptr) {
      for (const MidValueId yield : loop->body->yields) live_[yield.index()] = 1;
      return true;
    }
    for (const MidValueId input : operation.inputs) live_[input.index()] = 1;
    return false;
  }

  void drop_unused_arguments(MidOperation& operation, MidRepeat& loop) {
    removed_inputs += arguments_.drop(operation, loop, [&](MidValueId argument) { return live_[argument.index()] != 0; });
  }

  // Per value: whether it is needed. A byte each: setting and testing bytes costs less than bits.
  PerValueTable<std::uint8_t> live_;
  UnusedArguments arguments_;
  Drops drops_;
};

}  // namespace

bool remove_dead_values_in_place(MidGraph& graph, OptimizeReport& report) {
  Dead dead(graph);
  dead.run(graph.operations);
  report.operations_removed += dead.removed_operations;
  report.loop_inputs_removed += dead.removed_inputs;
  return dead.removed_operations != 0 || dead.removed_inputs != 0;
}

}  // namespace vorn_codegen::mid::detail

// The passes of optimize, working in place on one copy so that optimize copies the graph once.
// Internal to the codegen library; callers use <vorn/codegen/mid/optimize.hpp>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <span>
#include <variant>
#include <vector>

#include "lowering.hpp"
#include "vorn/codegen/mid/optimize.hpp"
#include "vorn/support/inline_vector.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::mid::detail {

using Operations = decltype(MidRegion::operations);

inline constexpr std::uint32_t kNoValue = 0xFFFFFFFF;

// A table of one entry per value of a graph of `values` values, each `fill`, with room for the
// values hoisting adds (one per conversion that leaves a loop) besides: growing it while the walk
// runs would copy it whole into a block of twice the size, fresh memory on a large graph.
template <class T>
[[nodiscard]] PerValueTable<T> per_value_table(std::size_t values, T fill) {
  PerValueTable<T> table;
  table.reserve(values + values / 4 + 64);
  table.resize(values, fill);
  return table;
}

// Each returns whether it changed the graph. They keep every operation's own cost and leave the
// sums stale: resum_costs (or recompute_costs_in_place) brings them up to date.
bool reuse_conversions_in_place(MidGraph& graph, OptimizeReport& report);
bool hoist_invariant_conversions_in_place(MidGraph& graph, OptimizeReport& report);
bool remove_dead_values_in_place(MidGraph& graph, OptimizeReport& report);

// Numbers the values in the order lowering creates them; costs are left as they are.
void renumber_values_in_place(MidGraph& graph);

// Every body's, loop's and the graph's cost set to the saturating sum of its parts.
void resum_costs(MidGraph& graph);
void recompute_costs_in_place(MidGraph& graph, const CostModel& model);

// Prices operations as lowering does, with a buffer of operand types kept across calls.
class Pricing {
 public:
  explicit Pricing(const CostModel& model) : model_(model) {}

  // A kernel's or conversion's cost from its operands' and result's types; a loop's from its
  // body's cost, which must be up to date.
  template <class TypeOf>
  [[nodiscard]] std::uint64_t price(const MidOperation& operation, const TypeOf& type_of) {
    return std::visit(
        vorn::support::overloaded{
            [&](const MidKernel& kernel) {
              const TensorType& result = type_of(operation.results.front());
              // One operand is a span by itself; more are copied into a buffer that
              // keeps its capacity, as lowering's are.
              if (operation.inputs.size() == 1) {
                return model_.kernel_cost(kernel, std::span(&type_of(operation.inputs.front()), 1), result);
              }
              for (std::size_t i = 0; i < operation.inputs.size(); ++i) {
                const TensorType& operand = type_of(operation.inputs[i]);
                if (i == operands_.size()) {
                  operands_.push_back(operand);
                } else {
                  operands_[i] = operand;
                }
              }
              return model_.kernel_cost(kernel, std::span(operands_.data(), operation.inputs.size()), result);
            },
            [&](const MidOperationKind::CastPrecision& cast) {
              return cast_step_cost(type_of(operation.inputs.front()), cast.to, model_);
            },
            [&](const MidOperationKind::Rearrange& rearrange) {
              return rearrange_step_cost(type_of(operation.inputs.front()), rearrange.to, model_);
            },
            [&](const MidRepeat& loop) { return repeat_cost(loop.body->estimated_cost, loop.count); },
        },
        operation.kind.alternative);
  }

 private:
  const CostModel& model_;
  std::vector<TensorType> operands_;
};

[[nodiscard]] inline bool is_conversion(const MidOperation& operation) noexcept {
  return std::holds_alternative<MidOperationKind::CastPrecision>(operation.kind.alternative) ||
         std::holds_alternative<MidOperationKind::Rearrange>(operation.kind.alternative);
}

// Walks `operations` and every loop body within them with a work list, so that nesting costs heap,
// not native stack. In each list `enter(list)` comes first, then `visit(operation, index)` for
// each operation in order (from the back when `kBackward`); when that returns true for a loop, its
// body's list is walked next and `leave_loop(operation)` follows it. `leave(list)` ends each list,
// and may change it: its operations are no longer looked at.
template <bool kBackward, class Enter, class Visit, class LeaveLoop, class Leave>
void walk_nested(Operations& operations, Enter enter, Visit visit, LeaveLoop leave_loop, Leave leave) {
  struct Level {
    Operations* list;
    std::size_t done;  // operations of the list visited
  };
  const auto position = [](const Level& level) { return kBackward ? level.list->size() - 1 - level.done : level.done; };
  // Held inline for the usual few levels: the passes walk every loop body on its own, and a heap
  // block per walk was an allocation and a free per loop.
  vorn::support::InlineVector<Level, 4> levels{{&operations, 0}};
  enter(operations);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.done == level.list->size()) {
      leave(*level.list);
      levels.pop_back();
      if (levels.empty()) break;
      Level& outer = levels.back();
      leave_loop((*outer.list)[position(outer)]);
      ++outer.done;
      continue;
    }
    const std::size_t index = position(level);
    MidOperation& operation = (*level.list)[index];
    if (visit(operation, index)) {
      Operations& body = std::get<MidRepeat>(operation.kind.alternative).body->operations;
      levels.push_back({&body, 0});
      enter(body);
      continue;
    }
    ++level.done;
  }
}

// Takes unused invariant and iterated arguments out of loops, with the operands that fed them.
// Carried arguments stay: they are the loop's state, whether the body reads them or not.
class UnusedArguments {
 public:
  // Drops the loop `operation`'s (`loop`'s) arguments past the carried ones that `live` rejects;
  // returns how many.
  template <class Live>
  std::size_t drop(MidOperation& operation, MidRepeat& loop, const Live& live) {
    MidRegion& body = *loop.body;
    const std::size_t carried = loop.carried_inputs;
    const std::size_t operands = operation.inputs.size();
    // Most loops use every argument: they are left without building anything.
    bool unused = false;
    for (std::size_t i = carried; i < body.arguments.size() && !unused; ++i) unused = !live(body.arguments[i]);
    if (!unused) return 0;
    // Built in buffers kept from loop to loop; an argument is dropped, so the lists change. The
    // sequences are rebuilt (a new block) only if one of them goes: mostly it is an invariant
    // input whose conversion left the loop.
    inputs_.clear();
    arguments_.clear();
    kept_sequences_.clear();
    bool sequence_dropped = false;
    for (std::size_t i = 0; i < body.arguments.size(); ++i) {
      const bool keep = i < carried || live(body.arguments[i]);
      if (!keep) {
        sequence_dropped = sequence_dropped || i >= operands;
        continue;
      }
      arguments_.push_back(body.arguments[i]);
      if (i < operands) {
        inputs_.push_back(operation.inputs[i]);
      } else {
        kept_sequences_.push_back(i - operands);
      }
    }
    const std::size_t dropped = body.arguments.size() - arguments_.size();
    loop.invariant_inputs = inputs_.size() - carried;
    operation.inputs.assign(inputs_.begin(), inputs_.end());
    body.arguments.assign(arguments_.begin(), arguments_.end());
    if (sequence_dropped) {
      sequences_.clear();
      for (const std::size_t s : kept_sequences_) sequences_.push_back(std::move(loop.iterated_inputs[s]));
      loop.iterated_inputs.assign(std::make_move_iterator(sequences_.begin()),
                                  std::make_move_iterator(sequences_.end()));
    }
    return dropped;
  }

 private:
  std::vector<MidValueId> inputs_;
  std::vector<MidValueId> arguments_;
  std::vector<std::size_t> kept_sequences_;
  std::vector<std::ranges::range_value_t<decltype(MidRepeat::iterated_inputs)>> sequences_;
};

// One flag per entry of a list: a byte each, since setting, testing and clearing bytes costs less
// than bits, and the lists flagged are short.
using Marks = std::vector<std::uint8_t>;

// Removes the entries of `list` whose flag in `drop` is set, entry i's flag at drop[first + i],
// keeping the order, in place.
template <class List>
void erase_marked(List& list, const Marks& drop, std::size_t first = 0) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (drop[first + i]) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  while (list.size() > kept) list.pop_back();
}

// The operations dropped from the lists a walk is in, outermost first: `enter` and `leave` follow
// walk_nested's, and a list loses its marked operations when it is left. The marks of every open
// list share one buffer, a list's taken at its end when it marks its first operation, so that a
// walk over many short loop bodies allocates nothing per body.
class Drops {
 public:
  void enter(const Operations& list) { scopes_.push_back(Scope{list.size(), kNone}); }
  void mark(std::size_t index) {
    Scope& scope = scopes_.back();
    if (scope.first == kNone) {
      // Lists opened after this one are closed again: the end of the buffer is free.
      scope.first = marks_.size();
      marks_.resize(scope.first + scope.size, 0);
    }
    marks_[scope.first + index] = 1;
  }
  void leave(Operations& list) {
    const Scope scope = scopes_.back();
    scopes_.pop_back();
    if (scope.first == kNone) return;
    erase_marked(list, marks_, scope.first);
    marks_.resize(scope.first);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Scope {
    std::size_t size;
    std::size_t first;  // where its marks start in marks_, or kNone before it marks one
  };
  std::vector<Scope> scopes_;
  Marks marks_;
};

}  // namespace vorn_codegen::mid::detail

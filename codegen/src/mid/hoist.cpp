// Loop-invariant conversion hoisting. A conversion of an invariant argument computes the same in
// every iteration: it moves before the loop, converting the loop's operand, and its result in the
// body becomes a new invariant argument, so that a conversion of it moves in turn.
#include <utility>
#include <vector>

#include "optimize_passes.hpp"

namespace vorn_codegen::mid::detail {
namespace {

class Hoist {
 public:
  explicit Hoist(MidValueTable& values) : values_(values), outer_of_(per_value_table(values.size(), kNoValue)) {}

  // Inner loops first, so that what leaves them can leave this loop's body too.
  void run(Operations& operations) {
    walk_nested<false>(
        operations, [&](Operations&) { scopes_.emplace_back(); },
        [&](MidOperation& operation, std::size_t index) {
          scopes_.back().loop = index;
          return std::holds_alternative<MidRepeat>(operation.kind.alternative);
        },
        [&](MidOperation& operation) {
          Scope& scope = scopes_.back();
          std::vector<MidOperation> out;
          hoist_from(operation, std::get<MidRepeat>(operation.kind.alternative), out);
          if (out.empty()) return;
          scope.moved_count += out.size();
          scope.moved.emplace_back(scope.loop, std::move(out));
        },
        [&](Operations& list) {
          place_moved(list, scopes_.back());
          scopes_.pop_back();
        });
  }

  std::size_t hoisted = 0;

 private:
  // Moves the body's conversions of invariant arguments out of `operation` (the loop `loop`) into
  // `out`, emptied first, in body order, converting the loop's operands. The lists it builds are
  // buffers kept from loop to loop.
  void hoist_from(MidOperation& operation, MidRepeat& loop, std::vector<MidOperation>& out) {
    out.clear();
    if (loop.count == 0) return;
    MidRegion& body = *loop.body;
    const std::size_t invariant_end = loop.carried_inputs + loop.invariant_inputs;
    for (std::size_t i = loop.carried_inputs; i < invariant_end; ++i) {
      outer_of_[body.arguments[i].index()] = operation.inputs[i].index();
    }
    drop_.clear();
    new_arguments_.clear();
    for (std::size_t i = 0; i < body.operations.size(); ++i) {
      MidOperation& conversion = body.operations[i];
      if (!is_conversion(conversion)) continue;
      const std::uint32_t outer = outer_of_[conversion.inputs.front().index()];
      if (outer == kNoValue) continue;
      // The body's result becomes the argument; a new outer value takes its place before the loop.
      const MidValueId argument = conversion.results.front();
      const MidValueId converted{static_cast<std::uint32_t>(values_.size())};
      // A conversion result keeps the origin of what it converts: here the loop's operand.
      const graph::ValueId origin = values_[outer].origin;
      values_.push_back(MidValue{converted, values_[argument.index()].tensor_type, origin});
      outer_of_.push_back(kNoValue);
      outer_of_[argument.index()] = converted.index();
      new_arguments_.push_back(argument);
      out.push_back(MidOperation{
          conversion.source, {MidValueId{outer}}, {converted}, conversion.kind, conversion.estimated_cost});
      if (drop_.empty()) drop_.resize(body.operations.size(), 0);
      drop_[i] = 1;
    }
    for (std::size_t i = loop.carried_inputs; i < invariant_end; ++i) outer_of_[body.arguments[i].index()] = kNoValue;
    for (const MidValueId argument : new_arguments_) outer_of_[argument.index()] = kNoValue;
    if (out.empty()) return;

    erase_marked(body.operations, drop_);
    values_buffer_.assign(body.arguments.begin(), body.arguments.end());
    values_buffer_.insert(values_buffer_.begin() + static_cast<std::ptrdiff_t>(invariant_end), new_arguments_.begin(),
                          new_arguments_.end());
    body.arguments.assign(values_buffer_.begin(), values_buffer_.end());
    values_buffer_.assign(operation.inputs.begin(), operation.inputs.end());
    for (const MidOperation& conversion : out) values_buffer_.push_back(conversion.results.front());
    operation.inputs.assign(values_buffer_.begin(), values_buffer_.end());
    loop.invariant_inputs += out.size();
    hoisted += out.size();
  }

  // What left the loops of one list: per loop, its conversions, in list order.
  struct Scope {
    std::vector<std::pair<std::size_t, std::vector<MidOperation>>> moved;  // per loop position
    std::size_t moved_count = 0;
    std::size_t loop = 0;  // the position of the loop being walked
  };

  // Puts each loop's conversions right before it.
  static void place_moved(Operations& operations, Scope& scope) {
    if (scope.moved.empty()) return;
    // Written once into a fresh list: the graph's own list can be long.
    Operations rebuilt;
    rebuilt.reserve(operations.size() + scope.moved_count);
    auto next = scope.moved.begin();
    for (std::size_t i = 0; i < operations.size(); ++i) {
      if (next != scope.moved.end() && next->first == i) {
        for (MidOperation& conversion : next->second) rebuilt.push_back(std::move(conversion));
        ++next;
      }
      rebuilt.push_back(std::move(operations[i]));
    }
    operations = std::move(rebuilt);
  }

  MidValueTable& values_;
  PerValueTable<std::uint32_t> outer_of_;  // per invariant argument: the loop operand it stands for
  std::vector<Scope> scopes_;              // the lists being walked, outermost first
  Marks drop_;                             // per body operation, once one leaves
  std::vector<MidValueId> new_arguments_;
  std::vector<MidValueId> values_buffer_;
};

}  // namespace

bool hoist_invariant_conversions_in_place(MidGraph& graph, OptimizeReport& report) {
  Hoist hoist(graph.values);
  hoist.run(graph.operations);
  report.conversions_hoisted += hoist.hoisted;
  return hoist.hoisted != 0;
}

}  // namespace vorn_codegen::mid::detail

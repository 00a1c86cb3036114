// Conversion reuse: a value is used only in the scope that defines it, so every conversion of it
// sits in that one scope, and the first of equal conversions (in execution order) comes before
// every other: one table keyed by the converted value serves every scope at once.
#include <vector>

#include "optimize_passes.hpp"

namespace vorn_codegen::mid::detail {
namespace {

class Reuse {
 public:
  // With `hoisting`, each loop of the graph's list is hoisted from when the walk reaches it.
  Reuse(MidGraph& graph, LoopHoisting* hoisting)
      : graph_(graph),
        hoisting_(hoisting),
        replacement_(graph.values.size(), kNoValue),
        first_(graph.values.size(), kNoValue) {}

  [[nodiscard]] MidValueId replaced(MidValueId value) const {
    const std::uint32_t replacement = replacement_[value.index()];
    return replacement == kNoValue ? value : MidValueId{replacement};
  }

  void run(Operations& operations) {
    walk_nested<false>(
        operations,
        [&](Operations& list) {
          drops_.enter(list);
          ++depth_;
        },
        [&](MidOperation& operation, std::size_t index) { return visit(operation, index); },
        [&](MidOperation& operation) {
          for (MidValueId& yield : std::get<MidRepeat>(operation.kind.alternative).body->yields) {
            yield = replaced(yield);
          }
        },
        [&](Operations& list) {
          // Entries point into this list: it changes only once nothing will look them up again (its
          // values are used nowhere else).
          if (--depth_ == 0 && !moved_.empty()) {
            place_moved(list, drops_.leave_marks());
          } else {
            drops_.leave(list);
          }
        });
  }

  std::size_t reused = 0;

 private:
  // Rewrites the operation's uses; a conversion made before is marked to be dropped, any other is
  // entered in the table. Returns whether the operation is a loop, whose body comes next.
  bool visit(MidOperation& operation, std::size_t index) {
    if (hoisting_ != nullptr && depth_ == 1 && std::holds_alternative<MidRepeat>(operation.kind.alternative)) {
      hoist_before(operation, index);
    }
    for (MidValueId& input : operation.inputs) input = replaced(input);
    if (auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative)) {
      for (auto& elements : loop->iterated_inputs) {
        for (MidValueId& element : elements) element = replaced(element);
      }
      return true;
    }
    if (is_conversion(operation) && merged(operation)) drops_.mark(index);
    return false;
  }

  // Whether the conversion `operation` (its operand rewritten) was made before; its result is then
  // replaced, else it is entered in the table.
  bool merged(MidOperation& operation) {
    if (const auto earlier = find(operation)) {
      replacement_[operation.results.front().index()] = earlier->index();
      ++reused;
      return true;
    }
    const std::uint32_t source = operation.inputs.front().index();
    entries_.push_back(Entry{&operation.kind, operation.results.front(), first_[source]});
    first_[source] = static_cast<std::uint32_t>(entries_.size() - 1);
    return false;
  }

  // Hoists out of the loop at `index` of the graph's list and takes what left it, as if it stood
  // before the loop.
  void hoist_before(MidOperation& operation, std::size_t index) {
    std::vector<MidOperation> out = hoisting_->out_of(operation);
    // Values made for conversions that left inner loops as well as this one.
    replacement_.resize(graph_.values.size(), kNoValue);
    first_.resize(graph_.values.size(), kNoValue);
    if (out.empty()) return;
    // Entries point into `operations`, whose elements stay put when moved_ grows.
    Moved& moved = moved_.emplace_back(Moved{index, std::move(out), {}});
    moved.drop.assign(moved.operations.size(), false);
    moved_count_ += moved.operations.size();
    for (std::size_t i = 0; i < moved.operations.size(); ++i) {
      MidOperation& conversion = moved.operations[i];
      for (MidValueId& input : conversion.inputs) input = replaced(input);
      moved.drop[i] = merged(conversion);
    }
  }

  // The graph's list written once more, with what left each loop before it and without what
  // `drop` marks (none when it is empty).
  void place_moved(Operations& operations, const std::vector<bool>& drop) {
    Operations rebuilt;
    rebuilt.reserve(operations.size() + moved_count_);
    auto next = moved_.begin();
    for (std::size_t i = 0; i < operations.size(); ++i) {
      if (next != moved_.end() && next->index == i) {
        for (std::size_t j = 0; j < next->operations.size(); ++j) {
          if (!next->drop[j]) rebuilt.push_back(std::move(next->operations[j]));
        }
        ++next;
      }
      if (drop.empty() || !drop[i]) rebuilt.push_back(std::move(operations[i]));
    }
    operations = std::move(rebuilt);
  }

  // An earlier conversion of the same value of the same kind, from and to.
  [[nodiscard]] std::optional<MidValueId> find(const MidOperation& operation) const {
    for (std::uint32_t entry = first_[operation.inputs.front().index()]; entry != kNoValue;
         entry = entries_[entry].next) {
      if (*entries_[entry].kind == operation.kind) return entries_[entry].result;
    }
    return std::nullopt;
  }

  struct Entry {
    const MidOperationKind* kind;
    MidValueId result;
    std::uint32_t next;  // the entry of the previous conversion of the same value, or kNoValue
  };

  // What left one loop of the graph's list, and which of it was made before.
  struct Moved {
    std::size_t index;
    std::vector<MidOperation> operations;
    std::vector<bool> drop;
  };

  MidGraph& graph_;
  LoopHoisting* hoisting_;
  std::size_t depth_ = 0;  // lists being walked: 1 in the graph's own
  std::vector<Moved> moved_;
  std::size_t moved_count_ = 0;
  std::vector<std::uint32_t> replacement_;  // per value: the earlier result that replaces it
  std::vector<std::uint32_t> first_;        // per converted value: its latest entry
  std::vector<Entry> entries_;
  Drops drops_;
};

}  // namespace

namespace {

std::size_t reuse_in_place(MidGraph& graph, LoopHoisting* hoisting) {
  Reuse reuse(graph, hoisting);
  reuse.run(graph.operations);
  for (MidValueId& output : graph.outputs) output = reuse.replaced(output);
  return reuse.reused;
}

}  // namespace

bool reuse_conversions_in_place(MidGraph& graph, OptimizeReport& report) {
  const std::size_t reused = reuse_in_place(graph, nullptr);
  report.conversions_reused += reused;
  return reused != 0;
}

bool hoist_and_reuse_in_place(MidGraph& graph, OptimizeReport& report) {
  LoopHoisting hoisting(graph);
  const std::size_t reused = reuse_in_place(graph, &hoisting);
  report.conversions_hoisted += hoisting.hoisted();
  report.conversions_reused += reused;
  return hoisting.hoisted() != 0 || reused != 0;
}

}  // namespace vorn_codegen::mid::detail

// Conversion reuse: a value is used only in the scope that defines it, so every conversion of it
// sits in that one scope, and the first of equal conversions (in execution order) comes before
// every other: one table keyed by the converted value serves every scope at once.
#include <optional>
#include <vector>

#include "optimize_passes.hpp"

namespace vorn_codegen::mid::detail {
namespace {

class Reuse {
 public:
  explicit Reuse(std::size_t values)
      : replacement_(values, kNoValue), first_(values, kNoValue) {}

  [[nodiscard]] MidValueId replaced(MidValueId value) const {
    const std::uint32_t replacement = replacement_[value.index()];
    return replacement == kNoValue ? value : MidValueId{replacement};
  }

  void run(Operations& operations) {
    walk_nested<false>(
        operations, [&](Operations& list) { drops_.enter(list); },
        [&](MidOperation& operation, std::size_t index) { return visit(operation, index); },
        [&](MidOperation& operation) {
          for (MidValueId& yield : std::get<MidRepeat>(operation.kind.alternative).body->yields) {
            yield = replaced(yield);
          }
        },
        [&](Operations& list) {
          // Entries point into this list: it changes only once nothing will look them up again (its
          // values are used nowhere else).
          drops_.leave(list);
        });
  }

  std::size_t reused = 0;

 private:
  // Rewrites the operation's uses; a conversion made before is marked to be dropped, any other is
  // entered in the table. Returns whether the operation is a loop, whose body comes next.
  bool visit(MidOperation& operation, std::size_t index) {
    for (MidValueId& input : operation.inputs) input = replaced(input);
    if (auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative)) {
      for (auto& elements : loop->iterated_inputs) {
        for (MidValueId& element : elements) element = replaced(element);
      }
      return true;
    }
    if (!is_conversion(operation)) return false;
    if (const auto earlier = find(operation)) {
      replacement_[operation.results.front().index()] = earlier->index();
      drops_.mark(index);
      ++reused;
    } else {
      const std::uint32_t source = operation.inputs.front().index();
      entries_.push_back(Entry{&operation.kind, operation.results.front(), first_[source]});
      first_[source] = static_cast<std::uint32_t>(entries_.size() - 1);
    }
    return false;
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

  PerValueTable<std::uint32_t> replacement_;  // per value: the earlier result that replaces it
  PerValueTable<std::uint32_t> first_;        // per converted value: its latest entry
  std::vector<Entry> entries_;
  Drops drops_;
};

}  // namespace

bool reuse_conversions_in_place(MidGraph& graph, OptimizeReport& report) {
  Reuse reuse(graph.values.size());
  reuse.run(graph.operations);
  for (MidValueId& output : graph.outputs) output = reuse.replaced(output);
  report.conversions_reused += reuse.reused;
  return reuse.reused != 0;
}

}  // namespace vorn_codegen::mid::detail

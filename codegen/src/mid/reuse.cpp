// Conversion reuse: a value is used only in the scope that defines it, so every conversion of it
// sits in that one scope, and the first of equal conversions (in execution order) comes before
// every other: one table keyed by the converted value serves every scope at once.
#include <type_traits>
#include <utility>
#include <vector>

#include "optimize_passes.hpp"

namespace vorn_codegen::mid::detail {
namespace {

class Reuse {
 public:
  // With `hoisting`, each loop of the graph's list is hoisted from when the walk reaches it.
  Reuse(const ValueView& values, LoopHoisting* hoisting)
      : values_(values),
        hoisting_(hoisting),
        replacement_(values.size(), kNoValue),
        first_(values.size(), kNoValue),
        uses_(values.size(), 0),
        checked_(values.size(), false) {}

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
          auto& loop = std::get<MidRepeat>(operation.kind.alternative);
          for (MidValueId& yield : loop.body->yields) {
            yield = replaced(yield);
            used(yield);
          }
          // Inner loops' unused arguments are left to dead value removal.
          const auto& arguments = loop.body->arguments;
          for (std::size_t i = loop.carried_inputs; i < arguments.size(); ++i) {
            inner_unused_ = inner_unused_ || uses_[arguments[i].index()] == 0;
          }
        },
        [&](Operations& list) {
          // Entries point into this list: it changes only once nothing will look them up again (its
          // values are used nowhere else).
          --depth_;
          drops_.leave(list);
        });
  }

  // The operation at `index`: moved out of a list given up, else copied.
  template <class Source>
  static MidOperation take(Source& source, std::size_t index) {
    if constexpr (std::is_const_v<Source>) {
      return source[index];
    } else {
      return std::move(source[index]);
    }
  }

  // The graph's list written into the empty `out` from `source`, each kept operation appended
  // once (copied from a list the caller keeps, moved from one it gives up): each loop is hoisted
  // from as it is reached, what leaves it placed before it and reused like the list's own.
  template <class Source>
  void run_into(Source&& source, Operations& out) {
    out.reserve(source.size());
    depth_ = 1;
    for (std::size_t i = 0; i < source.size(); ++i) {
      MidOperation operation = take(source, i);
      auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative);
      if (loop != nullptr) hoist_into(operation, out);
      for (MidValueId& input : operation.inputs) input = replaced(input);
      if (loop == nullptr) {
        if (is_conversion(operation)) {
          keep_unless_merged(std::move(operation), out);
        } else {
          kept(operation);
          out.push_back(std::move(operation));
        }
        continue;
      }
      for (auto& elements : loop->iterated_inputs) {
        for (MidValueId& element : elements) element = replaced(element);
      }
      kept(operation);
      MidOperation& placed = out.emplace_back(std::move(operation));
      MidRegion& body = *std::get<MidRepeat>(placed.kind.alternative).body;
      run(body.operations);
      for (MidValueId& yield : body.yields) {
        yield = replaced(yield);
        used(yield);
      }
      note_unused_arguments(placed);
    }
    depth_ = 0;
  }

  // Takes the unused arguments out of the graph's loops, where all_used() holds; returns how many.
  std::size_t drop_unused_arguments() {
    std::size_t dropped = 0;
    UnusedArguments arguments;
    for (MidOperation* operation : trimmed_) {
      dropped += arguments.drop(*operation, std::get<MidRepeat>(operation->kind.alternative),
                                [&](MidValueId argument) { return uses_[argument.index()] != 0; });
    }
    return dropped;
  }

  // The graph's output, rewritten.
  [[nodiscard]] MidValueId output(MidValueId value) {
    const MidValueId output = replaced(value);
    used(output);
    return output;
  }

  // Whether every result of a kept operation and every invariant or iterated argument of a kept
  // loop has a use, and every kept loop has a result: then no operation is dead and no argument
  // unused (a dead operation's results would be used only by dead operations or the yields of a
  // dead loop, and so on to one whose results have no use), and dead value removal would find
  // nothing.
  // The unused arguments of the graph's own loops are left out, as are their operands' uses: they go
  // without changing anything else.
  [[nodiscard]] bool all_used() const {
    return !resultless_loop_ && !inner_unused_ && defined_ - used_ == unused_arguments_;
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
      kept(operation);
      return true;
    }
    if (is_conversion(operation) && merged(operation)) {
      drops_.mark(index);
    } else {
      kept(operation);
    }
    return false;
  }

  // Counts the uses and definitions of an operation that stays, its operands rewritten (a loop's
  // yields are used when its body is done).
  void kept(const MidOperation& operation) {
    for (const MidValueId input : operation.inputs) used(input);
    for (const MidValueId result : operation.results) defined(result);
    if (const auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative)) {
      for (const auto& elements : loop->iterated_inputs) {
        for (const MidValueId element : elements) used(element);
      }
      resultless_loop_ = resultless_loop_ || operation.results.size() == 0;
      const auto& arguments = loop->body->arguments;
      for (std::size_t i = loop->carried_inputs; i < arguments.size(); ++i) defined(arguments[i]);
    }
  }

  // A value that must have a use for nothing to be dead; uses follow it in walk order.
  void defined(MidValueId value) {
    checked_[value.index()] = true;
    ++defined_;
  }
  void used(MidValueId value) {
    if (uses_[value.index()]++ == 0 && checked_[value.index()]) ++used_;
  }
  void unused(MidValueId value) {
    if (--uses_[value.index()] == 0 && checked_[value.index()]) --used_;
  }

  // Counts the graph's loop `operation`'s invariant and iterated arguments that have no use, and
  // takes their operands' uses back.
  void note_unused_arguments(MidOperation& operation) {
    const auto& loop = std::get<MidRepeat>(operation.kind.alternative);
    const auto& arguments = loop.body->arguments;
    const std::size_t operands = operation.inputs.size();
    bool any = false;
    for (std::size_t i = loop.carried_inputs; i < arguments.size(); ++i) {
      if (uses_[arguments[i].index()] != 0) continue;
      any = true;
      ++unused_arguments_;
      if (i < operands) {
        unused(operation.inputs[i]);
      } else {
        for (const MidValueId element : loop.iterated_inputs[i - operands]) unused(element);
      }
    }
    if (any) trimmed_.push_back(&operation);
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

  // Hoists out of the loop `operation`, not yet placed, and appends to `out` what left it and was
  // not made before, as if it stood before the loop.
  void hoist_into(MidOperation& operation, Operations& out) {
    hoisting_->out_of(operation, moved_);
    // Values made for conversions that left inner loops as well as this one.
    replacement_.resize(values_.size(), kNoValue);
    first_.resize(values_.size(), kNoValue);
    uses_.resize(values_.size(), 0);
    checked_.resize(values_.size(), false);
    for (MidOperation& conversion : moved_) {
      for (MidValueId& input : conversion.inputs) input = replaced(input);
      keep_unless_merged(std::move(conversion), out);
    }
  }

  // Appends the conversion, which is taken back if it was made before: entries point at where it
  // stays.
  void keep_unless_merged(MidOperation&& conversion, Operations& out) {
    MidOperation& placed = out.emplace_back(std::move(conversion));
    if (merged(placed)) {
      out.pop_back();
    } else {
      kept(placed);
    }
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

  const ValueView& values_;
  LoopHoisting* hoisting_;
  std::vector<MidOperation> moved_;         // what left the loop last hoisted from
  std::size_t depth_ = 0;                   // lists being walked: 1 in the graph's own
  std::vector<std::uint32_t> replacement_;  // per value: the earlier result that replaces it
  std::vector<std::uint32_t> first_;        // per converted value: its latest entry
  std::vector<std::uint32_t> uses_;         // per value: its uses by what stays
  std::vector<bool> checked_;               // per value: a result or loop argument that must have a use
  std::size_t defined_ = 0;                 // values checked
  std::size_t used_ = 0;                    // values checked that have a use
  std::size_t unused_arguments_ = 0;        // arguments of the graph's loops without a use
  std::vector<MidOperation*> trimmed_;      // the graph's loops with such arguments; their records stay put
  bool inner_unused_ = false;               // whether an inner loop has such an argument
  bool resultless_loop_ = false;
  std::vector<Entry> entries_;
  Drops drops_;
};

}  // namespace

namespace {

std::size_t reuse_in_place(MidGraph& graph, LoopHoisting* hoisting) {
  const ValueView values(graph.values);
  Reuse reuse(values, hoisting);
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

namespace {

template <class Source>
FirstWalk hoist_and_reuse(MidGraph& graph, ValueView& values, Source&& source, OptimizeReport& report) {
  LoopHoisting hoisting(values);
  Reuse reuse(values, &hoisting);
  reuse.run_into(std::forward<Source>(source), graph.operations);
  for (MidValueId& output : graph.outputs) output = reuse.output(output);
  report.conversions_hoisted += hoisting.hoisted();
  report.conversions_reused += reuse.reused;
  const bool all_used = reuse.all_used();
  if (all_used) report.loop_inputs_removed += reuse.drop_unused_arguments();
  return {hoisting.hoisted() != 0 || reuse.reused != 0, all_used};
}

}  // namespace

FirstWalk hoist_and_reuse_into(MidGraph& graph, ValueView& values, const Operations& source, OptimizeReport& report) {
  return hoist_and_reuse(graph, values, source, report);
}

FirstWalk hoist_and_reuse_into(MidGraph& graph, ValueView& values, Operations&& source, OptimizeReport& report) {
  return hoist_and_reuse(graph, values, std::move(source), report);
}

}  // namespace vorn_codegen::mid::detail

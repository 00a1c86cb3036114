// Conversion reuse: a value is used only in the scope that defines it, so every conversion of it
// sits in that one scope, and the first of equal conversions (in execution order) comes before
// every other: one table keyed by the converted value serves every scope at once.
#include <algorithm>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "optimize_passes.hpp"

namespace vorn_codegen::mid::detail {
namespace {

// Numbering as renumbering does it (inputs, then per operation its results, for a loop its body's
// arguments and values first), done by the first walk as it writes each operation, with pricing:
// each value is numbered when it is defined and copied into the new table then, so the input is
// not walked again for either.
class Numbering {
 public:
  Numbering(const ValueView& values, const CostModel& model)
      : values_(values), number_(per_value_table(values.size(), kNoValue)), pricing_(model) {
    table_.reserve(values.size());
  }

  // Room for values added since (what hoisting makes).
  void grow() { grow_per_value_table(number_, values_.size(), kNoValue); }

  MidValueId number(MidValueId value) {
    const auto id = MidValueId{static_cast<std::uint32_t>(table_.size())};
    const MidValue& old = values_[value.index()];
    table_.emplace_back(id, old.tensor_type, old.origin);
    number_[value.index()] = id.index();
    return id;
  }
  [[nodiscard]] bool numbered(MidValueId value) const { return number_[value.index()] != kNoValue; }
  void use(MidValueId& value) const { value = MidValueId{number_[value.index()]}; }

  // A kernel or conversion that stays, its operands rewritten: numbered, then priced.
  void operation(MidOperation& operation) {
    for (MidValueId& input : operation.inputs) use(input);
    for (MidValueId& result : operation.results) result = number(result);
    operation.estimated_cost = pricing_.price(operation, type_of());
  }

  // A loop that stays, its operands rewritten, when its body is entered: its arguments numbered,
  // all but those `keep` rejects. Its operands, sequences and arguments keep the old numbers until
  // left(): the counts of uses, and the arguments dropped before then, go by the old numbers.
  template <class Keep>
  void entered(MidOperation& operation, const Keep& keep) {
    const auto& arguments = std::get<MidRepeat>(operation.kind.alternative).body->arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      if (keep(i)) number(arguments[i]);
    }
  }

  // The loop once its body is done and its yields rewritten: the rest renumbered, its cost summed.
  void left(MidOperation& operation) {
    auto& loop = std::get<MidRepeat>(operation.kind.alternative);
    for (MidValueId& input : operation.inputs) use(input);
    for (auto& elements : loop.iterated_inputs) {
      for (MidValueId& element : elements) use(element);
    }
    for (MidValueId& argument : loop.body->arguments) use(argument);
    for (MidValueId& yield : loop.body->yields) use(yield);
    for (MidValueId& result : operation.results) result = number(result);
    sum_loop(operation);
  }

  [[nodiscard]] MidValueTable take_table() { return std::move(table_); }

 private:
  struct TypeOf {
    const MidValueTable& table;
    const TensorType& operator()(MidValueId value) const { return table[value.index()].tensor_type; }
  };
  [[nodiscard]] TypeOf type_of() const { return TypeOf{table_}; }

  const ValueView& values_;
  PerValueTable<std::uint32_t> number_;  // per old value: its new number
  MidValueTable table_;                  // per new number: the value
  Pricing pricing_;
};

class Reuse {
 public:
  // With `hoisting`, each loop of the graph's list is hoisted from when the walk reaches it.
  Reuse(const ValueView& values, LoopHoisting* hoisting)
      : values_(values),
        hoisting_(hoisting),
        replacement_(per_value_table(values.size(), kNoValue)),
        first_(per_value_table(values.size(), kNoValue)),
        uses_(per_value_table(values.size(), std::uint32_t{0})),
        position_(per_value_table(values.size(), kNoValue)) {}

  [[nodiscard]] MidValueId replaced(MidValueId value) const {
    const std::uint32_t replacement = replacement_[value.index()];
    return replacement == kNoValue ? value : MidValueId{replacement};
  }

  void run(Operations& operations) {
    walk_nested<false>(
        operations, [&](Operations& list) { drops_.enter(list); },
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
            inner_unused_ = inner_unused_ || use_count(arguments[i]) == 0;
          }
          if (numbering_ != nullptr) numbering_->left(operation);
        },
        [&](Operations& list) {
          // Entries point into this list: it changes only once nothing will look them up again (its
          // values are used nowhere else).
          drops_.leave(list);
        });
  }

  // The operation handed over: moved from a list given up, else copied.
  static MidOperation&& handed(MidOperation& operation) { return std::move(operation); }
  static const MidOperation& handed(const MidOperation& operation) { return operation; }

  // The graph's list written into the empty `out` from `source`, each kept operation appended
  // once (copied from a list the caller keeps, moved from one it gives up), numbered and priced
  // by `numbering` (whose table holds the graph's inputs already): each loop is hoisted from as it
  // is reached, what leaves it placed before it and reused like the list's own. With `check`,
  // each operation is checked (as verify would, its body with it) before it is taken; returns
  // false, what was written incomplete, on the first that fails.
  template <class Source>
  bool run_into(Source&& source, Operations& out, Numbering& numbering, Check* check) {
    numbering_ = &numbering;
    if constexpr (std::is_const_v<std::remove_reference_t<Source>>) {
      out.reserve(source.size());
      for (std::size_t i = 0; i < source.size(); ++i) {
        if (check != nullptr && !check->next()) return false;
        step(source[i], out, numbering);
      }
      return check == nullptr || check->finish();
    } else {
      out.reserve(source.size());
      for (MidOperation& operation : source) step(operation, out, numbering);
      source = Operations{};
      return true;
    }
  }

  // One operation of the graph's list, copied or moved into `out`.
  template <class Operation>
  void step(Operation& source, Operations& out, Numbering& numbering) {
    if (!std::holds_alternative<MidRepeat>(source.kind.alternative)) {
      MidOperation& operation = out.emplace_back(handed(source));
      for (MidValueId& input : operation.inputs) input = replaced(input);
      if (is_conversion(operation)) {
        keep_last_unless_merged(out);
      } else {
        kept(operation);
        numbering.operation(operation);
        total_ = saturating_add(total_, operation.estimated_cost);
      }
      return;
    }
    // A loop is placed after what leaves it.
    MidOperation operation = handed(source);
    auto* loop = &std::get<MidRepeat>(operation.kind.alternative);
    hoist_into(operation, out);
    for (MidValueId& input : operation.inputs) input = replaced(input);
    for (auto& elements : loop->iterated_inputs) {
      for (MidValueId& element : elements) element = replaced(element);
    }
    kept(operation);
    MidOperation& placed = out.emplace_back(std::move(operation));
    auto& placed_loop = std::get<MidRepeat>(placed.kind.alternative);
    MidRegion& body = *placed_loop.body;
    // Its arguments are numbered before its body's values, so the ones that will go are known
    // first: an argument that no operation, inner loop or yield of the body reads (reuse only
    // drops conversions made before in the same body, so it takes no argument's last use).
    note_read_arguments(placed_loop);
    numbering.entered(placed, [&](std::size_t a) { return a < placed_loop.carried_inputs || read_[a]; });
    run(body.operations);
    for (MidValueId& yield : body.yields) {
      yield = replaced(yield);
      used(yield);
    }
    note_unused_arguments(placed);
    // Those not numbered go now; should reuse's count disagree, removal's walk decides.
    const std::size_t dropped =
        arguments_.drop(placed, placed_loop, [&](MidValueId argument) { return numbering.numbered(argument); });
    for (std::size_t a = placed_loop.carried_inputs; a < body.arguments.size(); ++a) {
      disagree_ = disagree_ || use_count(body.arguments[a]) == 0;
    }
    if (dropped != 0) dropped_.push_back({&placed, dropped});
    numbering.left(placed);
    total_ = saturating_add(total_, placed.estimated_cost);
  }

  // The loops of the graph's list that lost arguments in run_into, with how many each.
  [[nodiscard]] const std::vector<DroppedArguments>& dropped() const { return dropped_; }
  // The saturating sum of the costs run_into wrote to the graph's list.
  [[nodiscard]] std::uint64_t total() const { return total_; }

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
    return !resultless_loop_ && !inner_unused_ && !disagree_ && defined_ - used_ == unused_arguments_;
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
      if (numbering_ != nullptr) numbering_->entered(operation, [](std::size_t) { return true; });
      return true;
    }
    if (is_conversion(operation) && merged(operation)) {
      drops_.mark(index);
    } else {
      kept(operation);
      if (numbering_ != nullptr) numbering_->operation(operation);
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
    uses_[value.index()] |= kChecked;
    ++defined_;
  }
  void used(MidValueId value) {
    std::uint32_t& uses = uses_[value.index()];
    if (uses == kChecked) ++used_;  // checked, and its first use
    ++uses;
  }
  void unused(MidValueId value) {
    std::uint32_t& uses = uses_[value.index()];
    --uses;
    if (uses == kChecked) --used_;  // checked, and its last use gone
  }
  [[nodiscard]] std::uint32_t use_count(MidValueId value) const { return uses_[value.index()] & ~kChecked; }

  // Counts the graph's loop `operation`'s invariant and iterated arguments that have no use, and
  // takes their operands' uses back.
  void note_unused_arguments(MidOperation& operation) {
    const auto& loop = std::get<MidRepeat>(operation.kind.alternative);
    const auto& arguments = loop.body->arguments;
    const std::size_t operands = operation.inputs.size();
    for (std::size_t i = loop.carried_inputs; i < arguments.size(); ++i) {
      if (use_count(arguments[i]) != 0) continue;
      ++unused_arguments_;
      if (i < operands) {
        unused(operation.inputs[i]);
      } else {
        for (const MidValueId element : loop.iterated_inputs[i - operands]) unused(element);
      }
    }
  }

  // Which of the loop's arguments its body reads, in read_.
  void note_read_arguments(const MidRepeat& loop) {
    const MidRegion& body = *loop.body;
    read_.assign(body.arguments.size(), 0);
    for (std::size_t a = 0; a < body.arguments.size(); ++a)
      position_[body.arguments[a].index()] = static_cast<std::uint32_t>(a);
    const auto read = [&](MidValueId value) {
      const std::uint32_t at = position_[value.index()];
      if (at != kNoValue) read_[at] = 1;
    };
    for (const MidOperation& operation : body.operations) {
      for (const MidValueId input : operation.inputs) read(input);
      if (const auto* inner = std::get_if<MidRepeat>(&operation.kind.alternative)) {
        for (const auto& elements : inner->iterated_inputs) {
          for (const MidValueId element : elements) read(element);
        }
      }
    }
    for (const MidValueId yield : body.yields) read(yield);
    for (const MidValueId argument : body.arguments) position_[argument.index()] = kNoValue;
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
    grow_per_value_table(replacement_, values_.size(), kNoValue);
    grow_per_value_table(first_, values_.size(), kNoValue);
    grow_per_value_table(uses_, values_.size(), std::uint32_t{0});
    grow_per_value_table(position_, values_.size(), kNoValue);
    if (numbering_ != nullptr) numbering_->grow();
    for (MidOperation& conversion : moved_) {
      for (MidValueId& input : conversion.inputs) input = replaced(input);
      keep_unless_merged(std::move(conversion), out);
    }
  }

  // Appends the conversion, which is taken back if it was made before: entries point at where it
  // stays.
  void keep_unless_merged(MidOperation&& conversion, Operations& out) {
    out.emplace_back(std::move(conversion));
    keep_last_unless_merged(out);
  }

  // The same for the conversion already last in `out`, its operand rewritten.
  void keep_last_unless_merged(Operations& out) {
    MidOperation& placed = out.back();
    if (merged(placed)) {
      out.pop_back();
    } else {
      kept(placed);
      numbering_->operation(placed);
      total_ = saturating_add(total_, placed.estimated_cost);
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
  std::vector<MidOperation> moved_;           // what left the loop last hoisted from
  PerValueTable<std::uint32_t> replacement_;  // per value: the earlier result that replaces it
  PerValueTable<std::uint32_t> first_;        // per converted value: its latest entry
  // Per value: its uses by what stays, and kChecked if it is a result or loop argument that must
  // have a use (one table, so that counting a use reads one entry). A count would reach the flag
  // only at 2^31 uses of one value, some 170 GB of operations.
  static constexpr std::uint32_t kChecked = std::uint32_t{1} << 31;
  PerValueTable<std::uint32_t> uses_;
  std::size_t defined_ = 0;                // values checked
  std::size_t used_ = 0;                   // values checked that have a use
  std::size_t unused_arguments_ = 0;       // arguments of the graph's loops without a use
  Numbering* numbering_ = nullptr;         // run_into's
  std::uint64_t total_ = 0;                // run_into's sum
  PerValueTable<std::uint32_t> position_;  // per argument of the loop being read: its position
  Marks read_;                             // per argument of that loop: whether its body reads it
  bool disagree_ = false;                  // whether a loop keeps an argument reuse found unused
  UnusedArguments arguments_;
  std::vector<DroppedArguments> dropped_;
  bool inner_unused_ = false;  // whether an inner loop has such an argument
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
FirstWalk hoist_and_reuse(MidGraph& graph, ValueView& values, Source&& source, const CostModel& model, Check* check,
                          OptimizeReport& report) {
  LoopHoisting hoisting(values);
  Reuse reuse(values, &hoisting);
  Numbering numbering(values, model);
  for (MidInput& input : graph.inputs) input.value = numbering.number(input.value);
  if (!reuse.run_into(std::forward<Source>(source), graph.operations, numbering, check)) {
    FirstWalk refused;
    refused.refused = true;
    return refused;
  }
  for (MidValueId& output : graph.outputs) {
    output = reuse.output(output);
    numbering.use(output);
  }
  report.conversions_hoisted += hoisting.hoisted();
  report.conversions_reused += reuse.reused;
  for (const DroppedArguments& loop : reuse.dropped()) report.loop_inputs_removed += loop.count;
  FirstWalk walk;
  walk.changed = hoisting.hoisted() != 0 || reuse.reused != 0;
  walk.all_used = reuse.all_used();
  if (!walk.all_used) {
    walk.dropped = reuse.dropped();
    std::ranges::sort(walk.dropped, std::less<>{}, &DroppedArguments::loop);
  }
  graph.values = numbering.take_table();
  graph.estimated_cost = reuse.total();
  return walk;
}

}  // namespace

FirstWalk hoist_and_reuse_into(MidGraph& graph, ValueView& values, const Operations& source, const CostModel& model,
                               Check* check, OptimizeReport& report) {
  return hoist_and_reuse(graph, values, source, model, check, report);
}

FirstWalk hoist_and_reuse_into(MidGraph& graph, ValueView& values, Operations&& source, const CostModel& model,
                               OptimizeReport& report) {
  return hoist_and_reuse(graph, values, std::move(source), model, nullptr, report);
}

}  // namespace vorn_codegen::mid::detail

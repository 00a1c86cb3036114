#include "vorn/codegen/mid/verify.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "lowering.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::mid {
namespace {

using V = MidViolation;
using Operations = decltype(MidRegion::operations);

constexpr std::uint32_t kUndefined = 0xFFFFFFFF;
constexpr std::uint32_t kTopScope = 0;

// One scope under walk: the top level or one loop body.
struct Frame {
  const MidOperation* loop;  // the loop whose body this is; null for the top level
  std::size_t loop_number;
  const Operations* operations;
  std::uint32_t scope;
  std::size_t next = 0;    // the next operation to check
  std::uint64_t cost = 0;  // the saturating sum of the costs of those before it
};

// The plans of the kernels met so far, by descriptor and result format: a graph has few distinct
// pairs, and building a plan costs more than finding it again. Bounded, so that a graph of many
// distinct pairs costs a short search per kernel and no more. The entry last found for each kind
// of kernel is tried first: kernels of one kind mostly share their result format.
class PlanMemo {
 public:
  struct Found {
    const detail::Plan* plan;  // null if the kernel has none for the result format
    bool gives_result;         // whether the plan's output is that format, found once per entry
  };

  // The entry last found for the kind is tried here, inline; the search is a call of its own.
  Found find(const MidKernel& kernel, const TensorFormat& result) {
    const std::size_t last = last_[kernel.alternative.index()];
    if (last < entries_.size() && matches(entries_[last], kernel, result)) [[likely]]
      return found_in(entries_[last]);
    return search(kernel, result);
  }

 private:
  [[gnu::noinline]] Found search(const MidKernel& kernel, const TensorFormat& result) {
    std::size_t& last = last_[kernel.alternative.index()];
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (matches(entries_[i], kernel, result)) {
        last = i;
        return found_in(entries_[i]);
      }
    }
    const detail::Plan* plan = detail::kernel_plan(kernel, result, buffer_);
    Entry entry{kernel, result, plan ? std::optional<detail::Plan>(*plan) : std::nullopt,
                plan != nullptr && plan->output == result};
    if (entries_.size() < kLimit) {
      last = entries_.size();
      entries_.push_back(std::move(entry));
    } else {
      last = next_replaced_;
      next_replaced_ = (next_replaced_ + 1) % kLimit;
      entries_[last] = std::move(entry);
    }
    return found_in(entries_[last]);
  }

  static constexpr std::size_t kLimit = 16;
  struct Entry {
    MidKernel kernel;
    TensorFormat result;
    std::optional<detail::Plan> plan;
    bool gives_result;
  };
  static bool matches(const Entry& entry, const MidKernel& kernel, const TensorFormat& result) {
    return entry.kernel == kernel && entry.result == result;
  }
  static Found found_in(const Entry& entry) { return {entry.plan ? &*entry.plan : nullptr, entry.gives_result}; }

  std::vector<Entry> entries_;
  std::size_t next_replaced_ = 0;
  std::array<std::size_t, std::variant_size_v<MidKernel::Variant>> last_{};  // per kind: the entry to try first
  std::vector<detail::Plan> buffer_;  // kernel_plan's, reused from one miss to the next
};

// Each step returns whether it found the graph wrong, the first violation kept for violation().
// (Steps return a flag rather than the violation itself: an optional violation passed back up
// through every operation checked cost verify about half its time.)
class Walk {
 public:
  explicit Walk(const MidGraph& graph) : graph_(graph), scope_of_(graph.values.size(), kUndefined) {
    value_at_.reserve(graph.values.size());
  }

  // After a failure: the violation found.
  [[nodiscard]] std::optional<MidViolation>&& violation() && { return std::move(violation_); }

  // Whether the graph is wrong.
  bool run() {
    if (auto violation = start()) return violation;
    while (!done()) {
      if (auto violation = next()) return violation;
    }
    return finish();
  }

 private:
  // The value table and the inputs; then next() per operation of the graph's list, then finish().
  bool start() {
    // By chunk: finding each value by its index cost more than the comparison. The walk then
    // finds each value it reads through value_at_, one load, where the chunked table takes a
    // dozen instructions past its first chunk.
    std::size_t index = 0;
    std::optional<MidValueId> misnumbered;
    graph_.values.for_each_chunk([&](const MidValue* first, const MidValue* last) {
      for (; first != last && !misnumbered; ++first, ++index) {
        value_at_.push_back(first);
        if (first->id.index() != index) misnumbered = first->id;
      }
    });
    if (misnumbered) return fail(V::ValueNumber{index - 1, *misnumbered});
    for (const MidInput& input : graph_.inputs) {
      if (!known(input.value) || scope_of_[input.value.index()] != kUndefined) {
        return fail(V::InputValue{input.value});
      }
      scope_of_[input.value.index()] = kTopScope;
    }
    stack_.push_back(Frame{nullptr, 0, &graph_.operations, kTopScope});
    return false;
  }

  [[nodiscard]] bool done() const { return stack_.front().next == graph_.operations.size(); }

  // The next operation of the graph's list, with its loop bodies.
  bool next() {
    do {
      Frame& frame = stack_.back();
      bool violation = false;
      if (frame.next < frame.operations->size()) {
        // Summed on the way, sparing a second walk of the list for its total.
        const MidOperation& op = (*frame.operations)[frame.next++];
        frame.cost = saturating_add(frame.cost, op.estimated_cost);
        violation = operation(frame, op);  // may push a body
      } else {
        violation = close_body(frame);
        stack_.pop_back();
      }
      if (violation) return violation;
    } while (stack_.size() > 1);
    return false;
  }

  bool finish() {
    for (const MidValueId output : graph_.outputs) {
      if (!known(output) || scope_of_[output.index()] != kTopScope) return fail(V::UndefinedOutput{output});
    }
    const std::uint64_t cost = stack_.front().cost;
    if (graph_.estimated_cost != cost) return fail(V::GraphCost{cost, graph_.estimated_cost});
    return false;
  }

  template <class Violation>
  bool fail(Violation violation) {
    violation_ = MidViolation{std::move(violation)};
    return true;
  }

  [[nodiscard]] bool known(MidValueId value) const { return value.index() < graph_.values.size(); }
  [[nodiscard]] const TensorType& type(MidValueId value) const { return value_at_[value.index()]->tensor_type; }

  [[nodiscard]] bool use(std::uint32_t scope, std::size_t number, MidValueId value) {
    if (!known(value)) return fail(V::UnknownValue{number, value});
    const std::uint32_t defined = scope_of_[value.index()];
    if (defined == scope) return false;
    if (defined != kUndefined) return fail(V::OutOfScope{number, value});
    return fail(V::UndefinedOperand{number, value});
  }

  [[nodiscard]] bool define(std::uint32_t scope, std::size_t number, MidValueId value) {
    if (!known(value)) return fail(V::UnknownValue{number, value});
    if (scope_of_[value.index()] != kUndefined) return fail(V::DuplicateValue{number, value});
    scope_of_[value.index()] = scope;
    return false;
  }

  bool operation(Frame& frame, const MidOperation& op) {
    const std::size_t number = next_number_++;
    for (const MidValueId input : op.inputs) {
      if (auto violation = use(frame.scope, number, input)) return violation;
    }
    return std::visit(
        vorn::support::overloaded{
            [&](const MidKernel& kernel) { return check_kernel(frame.scope, number, op, kernel); },
            [&](const MidOperationKind::CastPrecision& cast) {
              return check_conversion(frame.scope, number, op, [&](const TensorFormat& from, const TensorFormat& to) {
                return from.precision == cast.from && cast.to != cast.from && to.precision == cast.to &&
                       to.layout == from.layout;
              });
            },
            [&](const MidOperationKind::Rearrange& rearrange) {
              return check_conversion(frame.scope, number, op, [&](const TensorFormat& from, const TensorFormat& to) {
                return from.layout == rearrange.from && rearrange.to != rearrange.from && to.layout == rearrange.to &&
                       to.precision == from.precision;
              });
            },
            [&](const MidRepeat& loop) { return open_loop(frame.scope, number, op, loop); },
        },
        op.kind.alternative);
  }

  bool counts(std::uint32_t scope, std::size_t number, const MidOperation& op, std::size_t inputs) {
    if (op.inputs.size() != inputs) return fail(V::InputCount{number, inputs, op.inputs.size()});
    if (op.results.size() != 1) return fail(V::ResultCount{number, 1, op.results.size()});
    return define(scope, number, op.results.front());
  }

  bool check_kernel(std::uint32_t scope, std::size_t number, const MidOperation& op, const MidKernel& kernel) {
    const std::size_t inputs = detail::kernel_operand_count(kernel);
    if (auto violation = counts(scope, number, op, inputs)) return violation;
    const TensorType& result = type(op.results.front());
    const PlanMemo::Found found = plans_.find(kernel, result.format);
    if (!found.plan) return fail(V::NoPlan{number});
    for (std::size_t i = 0; i < inputs; ++i) {
      if (type(op.inputs[i]).format != found.plan->inputs[i]) return fail(V::KernelOperand{number, i});
    }
    if (!found.gives_result) return fail(V::KernelResult{number});
    return false;
  }

  // `converts` says whether the conversion takes the operand's format to the result's.
  template <class Converts>
  bool check_conversion(std::uint32_t scope, std::size_t number, const MidOperation& op, Converts converts) {
    if (auto violation = counts(scope, number, op, 1)) return violation;
    const TensorType& from = type(op.inputs.front());
    const TensorType& to = type(op.results.front());
    if (!converts(from.format, to.format) || from.shape != to.shape) return fail(V::ConversionType{number});
    return false;
  }

  // Checks the loop against its scope, then pushes its body.
  bool open_loop(std::uint32_t scope, std::size_t number, const MidOperation& op, const MidRepeat& loop) {
    if (loop.count == 0) return fail(V::EmptyRepeat{number});
    const std::size_t inputs = op.inputs.size();
    // Compared without adding the two counts, which may be anything.
    if (loop.carried_inputs > inputs || loop.invariant_inputs != inputs - loop.carried_inputs) {
      return fail(V::InputCounts{number, loop.carried_inputs, loop.invariant_inputs, inputs});
    }
    if (op.results.size() != loop.carried_inputs)
      return fail(V::ResultCount{number, loop.carried_inputs, op.results.size()});
    const MidRegion& body = *loop.body;
    const std::size_t arguments = inputs + loop.iterated_inputs.size();
    if (body.arguments.size() != arguments) return fail(V::ArgumentCount{number, arguments, body.arguments.size()});
    if (body.yields.size() != loop.carried_inputs) {
      return fail(V::YieldCount{number, loop.carried_inputs, body.yields.size()});
    }
    for (std::size_t s = 0; s < loop.iterated_inputs.size(); ++s) {
      const auto& elements = loop.iterated_inputs[s];
      if (elements.size() < loop.count) return fail(V::ShortSequence{number, s, elements.size(), loop.count});
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (auto violation = use(scope, number, elements[i])) return violation;
        if (i != 0 && type(elements[i]) != type(elements.front())) return fail(V::IteratedType{number, s, i});
      }
    }
    for (std::size_t i = 0; i < op.results.size(); ++i) {
      if (auto violation = define(scope, number, op.results[i])) return violation;
      if (type(op.results[i]) != type(op.inputs[i])) return fail(V::ResultType{number, i});
    }
    const std::uint32_t body_scope = ++last_scope_;
    for (std::size_t i = 0; i < body.arguments.size(); ++i) {
      if (auto violation = define(body_scope, number, body.arguments[i])) return violation;
      const MidValueId source = i < inputs ? op.inputs[i] : loop.iterated_inputs[i - inputs].front();
      if (type(body.arguments[i]) != type(source)) return fail(V::ArgumentType{number, i});
    }
    stack_.push_back(Frame{&op, number, &body.operations, body_scope});
    return false;
  }

  bool close_body(const Frame& frame) {
    const MidOperation& op = *frame.loop;
    const MidRepeat& loop = std::get<MidRepeat>(op.kind.alternative);
    const MidRegion& body = *loop.body;
    const std::size_t number = frame.loop_number;
    for (std::size_t i = 0; i < body.yields.size(); ++i) {
      const MidValueId yield = body.yields[i];
      if (!known(yield) || scope_of_[yield.index()] != frame.scope) return fail(V::UndefinedYield{number, yield});
      if (type(yield) != type(op.inputs[i])) return fail(V::YieldType{number, i});
    }
    const std::uint64_t body_cost = frame.cost;
    if (body.estimated_cost != body_cost) return fail(V::RegionCost{number, body_cost, body.estimated_cost});
    const std::uint64_t loop_cost = detail::repeat_cost(body_cost, loop.count);
    if (op.estimated_cost != loop_cost) return fail(V::RepeatCost{number, loop_cost, op.estimated_cost});
    return false;
  }

  const MidGraph& graph_;
  detail::PerValueTable<std::uint32_t> scope_of_;    // per value: the scope that defines it, or kUndefined
  detail::PerValueTable<const MidValue*> value_at_;  // per value: its record, set by start()
  std::uint32_t last_scope_ = kTopScope;
  std::size_t next_number_ = 0;
  std::vector<Frame> stack_;
  PlanMemo plans_;
  std::optional<MidViolation> violation_;  // the first found
};

// `Name { first: 1, second: 2 }`.
template <class... Values>
void named(std::ostream& out, std::string_view name, const std::pair<const char*, Values>&... fields) {
  out << name << " {";
  const char* separator = " ";
  ((out << separator << fields.first << ": " << fields.second, separator = ", "), ...);
  out << " }";
}

template <class T>
std::pair<const char*, T> field(const char* name, T value) {
  return {name, value};
}

}  // namespace

std::expected<void, MidViolation> verify(const MidGraph& graph) {
  Walk walk(graph);
  if (walk.run()) return std::unexpected(*std::move(walk).violation());
  return {};
}

std::ostream& operator<<(std::ostream& out, const MidViolation& violation) {
  const auto number = [](std::size_t operation) { return field("operation", operation); };
  std::visit(
      vorn::support::overloaded{
          [&](const V::ValueNumber& v) { named(out, "ValueNumber", field("index", v.index), field("id", v.id)); },
          [&](const V::InputValue& v) { out << "InputValue(" << v.value << ")"; },
          [&](const V::UnknownValue& v) { named(out, "UnknownValue", number(v.operation), field("value", v.value)); },
          [&](const V::UndefinedOperand& v) {
            named(out, "UndefinedOperand", number(v.operation), field("value", v.value));
          },
          [&](const V::OutOfScope& v) { named(out, "OutOfScope", number(v.operation), field("value", v.value)); },
          [&](const V::DuplicateValue& v) {
            named(out, "DuplicateValue", number(v.operation), field("value", v.value));
          },
          [&](const V::InputCount& v) {
            named(out, "InputCount", number(v.operation), field("expected", v.expected), field("actual", v.actual));
          },
          [&](const V::ResultCount& v) {
            named(out, "ResultCount", number(v.operation), field("expected", v.expected), field("actual", v.actual));
          },
          [&](const V::NoPlan& v) { out << "NoPlan(" << v.operation << ")"; },
          [&](const V::KernelOperand& v) { named(out, "KernelOperand", number(v.operation), field("index", v.index)); },
          [&](const V::KernelResult& v) { out << "KernelResult(" << v.operation << ")"; },
          [&](const V::ConversionType& v) { out << "ConversionType(" << v.operation << ")"; },
          [&](const V::EmptyRepeat& v) { out << "EmptyRepeat(" << v.operation << ")"; },
          [&](const V::InputCounts& v) {
            named(out, "InputCounts", number(v.operation), field("carried", v.carried), field("invariant", v.invariant),
                  field("inputs", v.inputs));
          },
          [&](const V::ArgumentCount& v) {
            named(out, "ArgumentCount", number(v.operation), field("expected", v.expected), field("actual", v.actual));
          },
          [&](const V::YieldCount& v) {
            named(out, "YieldCount", number(v.operation), field("expected", v.expected), field("actual", v.actual));
          },
          [&](const V::ShortSequence& v) {
            named(out, "ShortSequence", number(v.operation), field("sequence", v.sequence),
                  field("available", v.available), field("required", v.required));
          },
          [&](const V::IteratedType& v) {
            named(out, "IteratedType", number(v.operation), field("sequence", v.sequence), field("index", v.index));
          },
          [&](const V::ResultType& v) { named(out, "ResultType", number(v.operation), field("index", v.index)); },
          [&](const V::ArgumentType& v) { named(out, "ArgumentType", number(v.operation), field("index", v.index)); },
          [&](const V::UndefinedYield& v) {
            named(out, "UndefinedYield", number(v.operation), field("value", v.value));
          },
          [&](const V::YieldType& v) { named(out, "YieldType", number(v.operation), field("index", v.index)); },
          [&](const V::RegionCost& v) {
            named(out, "RegionCost", number(v.operation), field("expected", v.expected), field("actual", v.actual));
          },
          [&](const V::RepeatCost& v) {
            named(out, "RepeatCost", number(v.operation), field("expected", v.expected), field("actual", v.actual));
          },
          [&](const V::UndefinedOutput& v) { out << "UndefinedOutput(" << v.value << ")"; },
          [&](const V::GraphCost& v) {
            named(out, "GraphCost", field("expected", v.expected), field("actual", v.actual));
          },
      },
      violation.alternative);
  return out;
}

std::string to_string(const MidViolation& violation) { return vorn::support::to_string_via_stream(violation); }

}  // namespace vorn_codegen::mid

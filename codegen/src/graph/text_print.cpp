// Printing the graph text format (grammar in docs/formats.md).
//
// The graph keeps its inputs, sequences and operations in separate lists, so the printer chooses
// one order that replays: items in the order their numbers were allocated (an input by its value,
// an operation by the first number it took), and each sequence as soon as all of its values are
// defined. Each operation is written in the form the parser replays it with: a call whose result
// shape is inferred when inference gives the recorded shape, the general `operation` call with
// explicit shapes otherwise, and a repeat through its region builder when replaying the body
// reproduces it exactly (otherwise as a record passed to `operation`).
//
// Text is formatted into a local buffer with std::to_chars and handed to the stream in large
// chunks: a stream insertion per number would cost more than building the graph.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "shape_inference.hpp"
#include "vorn/codegen/graph/text.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::graph {

namespace {

constexpr std::uint64_t kLastNumber = std::numeric_limits<std::uint32_t>::max() - 1;  // never 2^32 - 1
constexpr std::uint64_t kNoKey = std::numeric_limits<std::uint64_t>::max();

// Writes into a string: the caller's own (print to a string), or a buffer handed to a stream in
// large chunks.
class Writer {
 public:
  explicit Writer(std::string& target) : buffer_(target) {}
  explicit Writer(std::ostream& out) : out_(&out), buffer_(own_) { own_.reserve(kChunk + 4096); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flush(); }

  void flush() {
    if (out_ == nullptr) return;
    out_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }
  // Called at the end of each line.
  void end_line() {
    buffer_.push_back('\n');
    if (out_ != nullptr && buffer_.size() >= kChunk) flush();
  }

  void text(std::string_view part) { buffer_.append(part); }
  void character(char c) { buffer_.push_back(c); }
  void number(std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    buffer_.append(digits, end);
  }
  void indent(std::size_t depth) { buffer_.append(vorn::support::indentation(depth), ' '); }

  void value(ValueId id) {
    character('%');
    number(id.number());
  }
  void operation(OperationId id) {
    character('@');
    number(id.number());
  }
  void sequence(ValueSequenceId id) {
    character('$');
    number(id.number());
  }
  void values(std::span<const ValueId> ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i != 0) text(", ");
      value(ids[i]);
    }
  }
  void shape(const TensorShape& shape) {
    character('[');
    for (std::size_t i = 0; i < shape.dimensions.size(); ++i) {
      if (i != 0) text(", ");
      number(shape.dimensions[i]);
    }
    character(']');
  }
  // `@7 %3, %4 = `, or `@7 ` without results.
  void head(const Operation& operation) {
    this->operation(operation.id);
    character(' ');
    if (operation.results.empty()) return;
    values(operation.results);
    text(" = ");
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  std::ostream* out_ = nullptr;
  std::string own_;
  std::string& buffer_;
};

std::string_view plain_kind_name(const OperationKind& kind) {
  return std::visit(vorn::support::overloaded{
                        [](const OperationKind::Gemm&) { return std::string_view("gemm"); },
                        [](const OperationKind::Gelu&) { return std::string_view("gelu"); },
                        [](const OperationKind::Add&) { return std::string_view("add"); },
                        [](const OperationKind::FlashAttention&) { return std::string_view("flash_attention"); },
                        [](const Repeat&) { return std::string_view("repeat"); },
                    },
                    kind.alternative);
}

// `repeat 2 carried 1 invariant 0 iterated [$0]`, the record's fields without its body.
void repeat_fields(Writer& w, const Repeat& repeat) {
  w.text("repeat ");
  w.number(repeat.count);
  w.text(" carried ");
  w.number(repeat.carried_inputs);
  w.text(" invariant ");
  w.number(repeat.invariant_inputs);
  w.text(" iterated [");
  for (std::size_t i = 0; i < repeat.iterated_inputs.size(); ++i) {
    if (i != 0) w.text(", ");
    w.sequence(repeat.iterated_inputs[i]);
  }
  w.character(']');
}

void kind_head(Writer& w, const OperationKind& kind) {
  if (const auto* repeat = std::get_if<Repeat>(&kind.alternative)) {
    repeat_fields(w, *repeat);
  } else {
    w.text(plain_kind_name(kind));
  }
}

// `gelu(%0)`, `repeat 1 carried 1 invariant 0 iterated [] (%0)`.
void call(Writer& w, const Operation& operation) {
  kind_head(w, operation.kind);
  if (std::holds_alternative<Repeat>(operation.kind.alternative)) w.character(' ');
  w.character('(');
  w.values(operation.inputs);
  w.character(')');
}

// The first line of a region's record: `arguments %1, %2`.
void region_head(Writer& w, const Region& region, std::size_t depth) {
  w.indent(depth);
  w.text("arguments");
  if (!region.arguments.empty()) w.character(' ');
  w.values(region.arguments);
  w.end_line();
}

// The last lines of a region's record: its yields and every shape it maps.
void region_tail(Writer& w, const Region& region, std::size_t depth) {
  w.indent(depth);
  w.text("yield");
  if (!region.yields.empty()) w.character(' ');
  w.values(region.yields);
  w.end_line();
  for (const auto& [value, shape] : region.value_shapes) {
    w.indent(depth);
    w.text("shape ");
    w.value(value);
    w.character(' ');
    w.shape(shape);
    w.end_line();
  }
}

// A region as its record, `depth` levels in: arguments, operation records, yields and every shape
// it maps. Records nested in it are written from a work list of open regions, not by recursion, so
// any depth takes the same native stack and each line is written once.
void raw_region(Writer& w, const Region& outer, std::size_t depth) {
  struct Open {
    const Region* region;
    std::size_t next = 0;  // the next operation to write
  };
  std::vector<Open> open{{&outer}};
  region_head(w, outer, depth);
  while (!open.empty()) {
    const std::size_t level = depth + open.size() - 1;
    Open& top = open.back();
    if (top.next < top.region->operations.size()) {
      const Operation& operation = top.region->operations[top.next++];
      w.indent(level);
      w.head(operation);
      call(w, operation);
      if (const auto* repeat = std::get_if<Repeat>(&operation.kind.alternative)) {
        w.text(" {");
        w.end_line();
        region_head(w, *repeat->body, level + 1);
        open.push_back({&*repeat->body});
      } else {
        w.end_line();
      }
      continue;
    }
    region_tail(w, *top.region, level);
    open.pop_back();
    if (!open.empty()) {
      w.indent(level - 1);
      w.character('}');
      w.end_line();
    }
  }
}

// A repeat record's body: ` {`, its lines one level deeper, `}` (the line end is the caller's).
void record_body(Writer& w, const Operation& operation, std::size_t depth) {
  const auto* repeat = std::get_if<Repeat>(&operation.kind.alternative);
  if (repeat == nullptr) return;
  w.text(" {");
  w.end_line();
  raw_region(w, *repeat->body, depth + 1);
  w.indent(depth);
  w.character('}');
}

// The counters as the parser holds them after replaying what has been written so far.
struct Counters {
  std::uint64_t value = 0;
  std::uint64_t operation = 0;
};

// Whether the operation's results are consecutive numbers from `from`, within the numbers a
// counter hands out.
bool consecutive(std::span<const ValueId> ids, std::uint64_t from) {
  if (ids.empty()) return true;
  if (ids.front().number() < from || ids.front().number() + ids.size() - 1 > kLastNumber) return false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i].number() != ids.front().number() + i) return false;
  }
  return true;
}

void advance(Counters& counters, const Operation& operation) {
  counters.operation = operation.id.number() + std::uint64_t{1};
  if (!operation.results.empty()) counters.value = operation.results.back().number() + std::uint64_t{1};
}

// Whether the parser's inferred call gives this operation's result shape.
bool inferred(const Operation& operation, const ShapeMap& shapes, const TensorShape* recorded) {
  if (std::holds_alternative<Repeat>(operation.kind.alternative) || operation.results.size() != 1) return false;
  if (recorded == nullptr) return false;
  const auto shape = detail::infer_shape(operation.kind, operation.inputs, shapes);
  return shape && *shape == *recorded;
}

// Each operation's place among the inputs: the first number it took. One without results takes
// the place of the next operation that has some (a repeat: of its first argument, if earlier),
// but never before its own inputs. Asked for in increasing order, so the look-ahead for the next
// operation with results is amortised over the walk and needs no table beside the graph.
class PlacementKeys {
 public:
  explicit PlacementKeys(const OperationList& operations) : operations_(operations) {}

  std::uint64_t at(std::size_t i) {
    const Operation& operation = operations_[i];
    if (!operation.results.empty()) return operation.results.front().number();
    if (next_with_results_ <= i) {
      next_with_results_ = i + 1;
      while (next_with_results_ < operations_.size() && operations_[next_with_results_].results.empty()) {
        ++next_with_results_;
      }
    }
    std::uint64_t key =
        next_with_results_ < operations_.size() ? operations_[next_with_results_].results.front().number() : kNoKey;
    if (const auto* repeat = std::get_if<Repeat>(&operation.kind.alternative)) {
      if (!repeat->body->arguments.empty())
        key = std::min<std::uint64_t>(key, repeat->body->arguments.front().number());
    }
    for (const ValueId input : operation.inputs) key = std::max<std::uint64_t>(key, input.number() + std::uint64_t{1});
    return key;
  }

 private:
  const OperationList& operations_;
  // The first operation with results after the last one asked for without: none lies between.
  std::size_t next_with_results_ = 0;
};

class Printer {
 public:
  template <class Target>
  Printer(Target& target, const ComputeGraph& graph) : w_(target), graph_(graph) {}

  void run();

 private:
  void input(const GraphInput& input);
  void sequence(const ValueSequence& sequence);
  void operation(const Operation& operation, const ShapeMap& shapes, std::size_t depth);
  void general(const Operation& operation, const ShapeMap& shapes, std::size_t depth);
  [[nodiscard]] bool builder_repeat_replays(const Operation& operation, const Repeat& repeat,
                                            std::uint64_t value_limit) const;
  void builder_repeat(const Operation& operation, const Repeat& repeat);

  Writer w_;
  const ComputeGraph& graph_;
  Counters counters_;
  std::size_t sequences_written_ = 0;
};

void Printer::input(const GraphInput& input) {
  w_.value(input.value);
  w_.text(input.kind == GraphInputKind::Host ? " = host_input " : " = parameter ");
  w_.text(vorn::support::quoted(input.name));
  w_.character(' ');
  w_.shape(input.shape);
  w_.end_line();
  counters_.value = input.value.number() + std::uint64_t{1};
}

void Printer::sequence(const ValueSequence& sequence) {
  w_.sequence(sequence.id);
  w_.text(" = value_sequence ");
  w_.text(vorn::support::quoted(sequence.name));
  w_.text(" [");
  w_.values(sequence.values);
  w_.character(']');
  w_.end_line();
  ++sequences_written_;
}

// An operation of the graph or of a body built through the region builder.
void Printer::operation(const Operation& operation, const ShapeMap& shapes, std::size_t depth) {
  const TensorShape* recorded = operation.results.size() == 1 ? shapes.lookup(operation.results[0]) : nullptr;
  if (!inferred(operation, shapes, recorded)) return general(operation, shapes, depth);
  w_.indent(depth);
  w_.head(operation);
  w_.text(plain_kind_name(operation.kind));
  if (!operation.inputs.empty()) w_.character(' ');
  w_.values(operation.inputs);
  w_.end_line();
  advance(counters_, operation);
}

void Printer::general(const Operation& operation, const ShapeMap& shapes, std::size_t depth) {
  w_.indent(depth);
  w_.head(operation);
  w_.text("operation ");
  call(w_, operation);
  if (!operation.results.empty()) {
    w_.text(" ->");
    for (std::size_t i = 0; i < operation.results.size(); ++i) {
      w_.text(i == 0 ? " " : ", ");
      // Every result of a graph or builder-built body operation has a shape in its scope.
      const TensorShape* shape = shapes.lookup(operation.results[i]);
      w_.shape(shape != nullptr ? *shape : TensorShape{});
    }
  }
  record_body(w_, operation, depth);
  w_.end_line();
  advance(counters_, operation);
}

// Whether replaying the repeat through ComputeGraph::repeat, with the counters placed as the text
// says, gives exactly this operation: everything the builder would check or derive must agree, and
// the numbers it takes must stay below `value_limit`, the first number of what is written after it.
bool Printer::builder_repeat_replays(const Operation& operation, const Repeat& repeat,
                                     std::uint64_t value_limit) const {
  const std::size_t inputs = operation.inputs.size();
  if (repeat.count == 0 || repeat.carried_inputs > inputs ||
      repeat.invariant_inputs != inputs - repeat.carried_inputs || operation.results.size() != repeat.carried_inputs) {
    return false;
  }
  const Region& body = *repeat.body;
  if (body.arguments.size() != inputs + repeat.iterated_inputs.size()) return false;
  if (!consecutive(body.arguments, counters_.value)) return false;
  // Argument shapes: the inputs' shapes, then each sequence's first entry's.
  for (std::size_t i = 0; i < body.arguments.size(); ++i) {
    const TensorShape* expected = nullptr;
    if (i < inputs) {
      expected = graph_.value_shapes().lookup(operation.inputs[i]);
    } else {
      const ValueSequenceId id = repeat.iterated_inputs[i - inputs];
      if (id.index() >= sequences_written_ || graph_.sequences()[id.index()].values.size() < repeat.count) return false;
      expected = graph_.value_shapes().lookup(graph_.sequences()[id.index()].values.front());
    }
    const TensorShape* actual = body.value_shapes.lookup(body.arguments[i]);
    if (expected == nullptr || actual == nullptr || *expected != *actual) return false;
  }
  // Body operations: numbered upwards, each input defined before it, every result shaped.
  Counters counters{body.arguments.empty() ? counters_.value : body.arguments.back().number() + std::uint64_t{1},
                    counters_.operation};
  std::size_t shaped = body.arguments.size();
  for (const Operation& inner : body.operations) {
    if (inner.id.number() < counters.operation || !consecutive(inner.results, counters.value)) return false;
    for (const ValueId input : inner.inputs) {
      if (input.number() >= counters.value || !body.value_shapes.contains(input)) return false;
    }
    for (const ValueId result : inner.results) {
      if (!body.value_shapes.contains(result)) return false;
    }
    shaped += inner.results.size();
    advance(counters, inner);
  }
  // The body maps exactly its arguments and results (all distinct, as numbered upwards).
  if (body.value_shapes.size() != shaped) return false;
  if (body.yields.size() != repeat.carried_inputs) return false;
  for (std::size_t i = 0; i < body.yields.size(); ++i) {
    const TensorShape* yielded = body.value_shapes.lookup(body.yields[i]);
    const TensorShape* result = graph_.value_shapes().lookup(operation.results[i]);
    if (yielded == nullptr || result == nullptr || *yielded != *body.value_shapes.lookup(body.arguments[i]) ||
        *result != *yielded) {
      return false;
    }
  }
  if (operation.id.number() < counters.operation || operation.id.number() > kLastNumber ||
      !consecutive(operation.results, counters.value)) {
    return false;
  }
  // Replaying takes every number up to the loop's last; a record made by hand may hold numbers that
  // later statements or the graph's own counters reach only afterwards, and they could not be
  // replayed after it.
  const std::uint64_t values_taken =
      operation.results.empty() ? counters.value : operation.results.back().number() + std::uint64_t{1};
  return values_taken <= value_limit && operation.id.number() < graph_.next_operation();
}

// `@9 %12 = repeat 2 carried(%9 = %3) invariant(%10 = %1) iterated(%11 = $0) {`, the body, `}`.
void Printer::builder_repeat(const Operation& operation, const Repeat& repeat) {
  const Region& body = *repeat.body;
  w_.head(operation);
  w_.text("repeat ");
  w_.number(repeat.count);
  const auto pair = [&](std::size_t argument) {
    if (argument != 0 && argument != repeat.carried_inputs && argument != operation.inputs.size()) w_.text(", ");
    w_.value(body.arguments[argument]);
    w_.text(" = ");
  };
  w_.text(" carried(");
  for (std::size_t i = 0; i < repeat.carried_inputs; ++i) {
    pair(i);
    w_.value(operation.inputs[i]);
  }
  w_.text(") invariant(");
  for (std::size_t i = repeat.carried_inputs; i < operation.inputs.size(); ++i) {
    pair(i);
    w_.value(operation.inputs[i]);
  }
  w_.text(") iterated(");
  for (std::size_t i = 0; i < repeat.iterated_inputs.size(); ++i) {
    pair(operation.inputs.size() + i);
    w_.sequence(repeat.iterated_inputs[i]);
  }
  w_.text(") {");
  w_.end_line();
  if (!body.arguments.empty()) counters_.value = body.arguments.back().number() + std::uint64_t{1};
  for (const Operation& inner : body.operations) this->operation(inner, body.value_shapes, 1);
  w_.text("  yield");
  if (!body.yields.empty()) w_.character(' ');
  w_.values(body.yields);
  w_.end_line();
  w_.character('}');
  w_.end_line();
  advance(counters_, operation);
}

void Printer::run() {
  w_.text("vorn.graph 1");
  w_.end_line();
  const std::vector<GraphInput>& inputs = graph_.inputs();
  const OperationList& operations = graph_.operations();
  const std::vector<ValueSequence>& sequences = graph_.sequences();

  PlacementKeys keys(operations);
  // Writes the sequences whose values are all below `key`, in order: a sequence comes as soon as
  // its largest value is defined.
  std::vector<std::uint64_t> largest(sequences.size(), 0);
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    for (const ValueId value : sequences[i].values)
      largest[i] = std::max<std::uint64_t>(largest[i], value.number() + std::uint64_t{1});
  }
  const auto ready = [&](std::uint64_t key) {
    while (sequences_written_ < sequences.size() && largest[sequences_written_] <= key) {
      sequence(sequences[sequences_written_]);
    }
  };

  // The first value number written after operation i: the next input's, the next operation's
  // first result or, for a loop, its first body argument, or the graph's counter at the end.
  const auto value_limit = [&](std::size_t i, std::size_t next_input) {
    std::uint64_t limit = graph_.next_value();
    if (next_input < inputs.size()) limit = std::min<std::uint64_t>(limit, inputs[next_input].value.number());
    if (i + 1 < operations.size()) {
      limit = std::min(limit, keys.at(i + 1));
      if (const auto* next = std::get_if<Repeat>(&operations[i + 1].kind.alternative)) {
        if (!next->body->arguments.empty()) {
          limit = std::min<std::uint64_t>(limit, next->body->arguments.front().number());
        }
      }
    }
    return limit;
  };
  std::size_t next_input = 0;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    for (; next_input < inputs.size() && inputs[next_input].value.number() < keys.at(i); ++next_input) {
      ready(inputs[next_input].value.number());
      input(inputs[next_input]);
    }
    ready(keys.at(i));
    const Operation& operation = operations[i];
    const auto* repeat = std::get_if<Repeat>(&operation.kind.alternative);
    if (repeat != nullptr && builder_repeat_replays(operation, *repeat, value_limit(i, next_input))) {
      builder_repeat(operation, *repeat);
    } else {
      this->operation(operation, graph_.value_shapes(), 0);
    }
  }
  for (; next_input < inputs.size(); ++next_input) {
    ready(inputs[next_input].value.number());
    input(inputs[next_input]);
  }
  ready(kNoKey);

  w_.text("outputs");
  if (!graph_.outputs().empty()) w_.character(' ');
  w_.values(graph_.outputs());
  w_.end_line();
  w_.text("next %");
  w_.number(graph_.next_value());
  w_.text(" @");
  w_.number(graph_.next_operation());
  w_.text(" $");
  w_.number(graph_.next_sequence());
  w_.end_line();
}

// Room for a typical line per top-level operation (`@12 %40 = gemm %39, %2` and its shape); a
// graph with longer lines or loop bodies lets the string grow.
constexpr std::size_t kTypicalLine = 48;

}  // namespace

std::ostream& print(std::ostream& out, const ComputeGraph& graph) {
  Printer(out, graph).run();
  return out;
}

std::string print(const ComputeGraph& graph) {
  std::string text;
  text.reserve(kTypicalLine * (graph.inputs().size() + graph.operations().size() + 4));
  Printer(text, graph).run();
  return text;
}

std::ostream& operator<<(std::ostream& out, const GraphTextError& error) {
  return std::visit(vorn::support::overloaded{
                        [&](const GraphTextError::Syntax& syntax) -> std::ostream& { return out << syntax.error; },
                        [&](const GraphTextError::Graph& graph) -> std::ostream& {
                          return out << graph.line << ':' << graph.column << ": " << graph.error;
                        },
                    },
                    error.alternative);
}

std::string to_string(const GraphTextError& error) { return vorn::support::to_string_via_stream(error); }

}  // namespace vorn_codegen::graph

// Parsing the graph text format (grammar in docs/formats.md).
//
// The parser replays the text through the builder calls, so the builder checks what it always
// checks and a failure is its own GraphError, located at the statement. Identifiers come back
// exactly because the parser places the graph's counters at the numbers the text gives before each
// call (through the friend TextCounters). It only ever moves a counter forward, to a number no
// call has handed out yet, which is what a failed repeat does: no number is handed out twice.
//
// A repeat record written out in full (one passed to `operation`) may nest others; its bodies are
// read with an explicit stack, at most kMaxDepth deep: no graph a model needs nests that deep, and
// lowering stops at the same depth (mid::kMaxLoopDepth).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vorn/codegen/graph/text.hpp"

namespace vorn_codegen::graph {

namespace detail {

// A friend of ComputeGraph that writes its three next-number counters directly. Before each
// builder call the parser moves a counter to the number the text gives, and only after checking
// that the number is not below the counter's current value.
struct TextCounters {
  static void set_value(ComputeGraph& graph, std::uint32_t next) { graph.next_value_ = next; }
  static void set_operation(ComputeGraph& graph, std::uint32_t next) { graph.next_operation_ = next; }
  static void set_sequence(ComputeGraph& graph, std::uint32_t next) { graph.next_sequence_ = next; }
};

}  // namespace detail

namespace {

using vorn::support::Parsed;
using vorn::support::ParseError;
using vorn::support::Scanner;

// kAnyNumber is the limit for numbers that only refer to something. kLastNumber leaves out 2^32 -
// 1 for numbers a counter must hand out: inputs, sequences, operation heads, results and repeat
// arguments.
constexpr std::uint64_t kAnyNumber = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kLastNumber = kAnyNumber - 1;  // a counter never hands out 2^32 - 1
// Bounds the frame stack in raw_operation, so a deeply nested text fails with a message rather
// than growing the stack without limit.
constexpr std::size_t kMaxDepth = 1000;

// A token's place, taken through here() after blanks are skipped, so it points at the token and
// not at the space before it.
struct Position {
  std::size_t line;
  std::size_t column;
};

// A statement's head: `@7 %3, %4 =`.
struct Head {
  Position at;
  std::uint32_t id;
  Position results_at;
  // first_result is meaningful only when results is not zero.
  std::uint32_t first_result = 0;  // results are consecutive: the first and how many
  std::size_t results = 0;
};

// The fields of a repeat record before its body.
struct RepeatFields {
  // The count and the carried and invariant input counts as the record writes them. The body is
  // read separately and joined in make_repeat.
  std::uint32_t count = 0;
  std::size_t carried = 0;
  std::size_t invariant = 0;
  std::vector<ValueSequenceId> iterated;
};

// A repeat record's body being read, and the operation record it will complete (none for the
// outermost, whose caller completes it).
struct Frame {
  Region region;
  int phase = 0;  // 0: `arguments` next; 1: operations or `yield`; 2: `shape` lines or `}`
  // The Gemm kind is only a default. When the body's `}` is read, raw_region replaces it with the
  // Repeat built from fields and region.
  Operation operation{OperationId(0), {}, {}, OperationKind::Gemm{}};
  RepeatFields fields;
};

// Messages are joined from parts rather than with `"literal" + std::string`, which g++ 12 at -O2
// misreports as an overlapping copy.
std::string cat(std::initializer_list<std::string_view> parts) {
  // Each part is appended in order. For example, {"expected ", "2"} gives "expected 2".
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

// `'%7'`.
std::string token(char sigil, std::uint64_t number) {
  // The two-character prefix has no terminator, so it is passed with an explicit length.
  // token('%', 7) gives "'%7'".
  const char prefix[] = {'\'', sigil};
  return cat({std::string_view(prefix, 2), std::to_string(number), "'"});
}

// Parses one text into one graph. Every method returns false after storing the first error in
// error_, and callers only pass that false upward, so the first error recorded is the one
// reported. The scratch lists are reused across statements.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // graph_text returns false only after error_ has been set, so the dereference has a value.
  std::expected<ComputeGraph, GraphTextError> run() {
    if (!graph_text()) return std::unexpected(std::move(*error_));
    return std::move(graph_);
  }

 private:
  bool graph_text();
  bool input();
  bool sequence();
  bool outputs(Position at);
  bool next_counters();
  template <class Builder>
  bool operation(Builder& builder, bool top_level);
  bool builder_repeat(const Head& head);
  bool raw_region(Region& out);
  bool raw_operation(std::vector<Frame>& stack);

  bool head(Head& out);
  bool place(const Head& head);
  bool plain_kind(OperationKind& out);
  bool kind(OperationKind& out, RepeatFields& fields, bool& repeat);
  bool repeat_fields(RepeatFields& out);

  // Tokens.
  bool number(char sigil, std::string_view what, std::uint64_t limit, std::uint64_t& out);
  bool value(ValueId& out);
  template <class List>
  bool values(List& out, char close);
  bool sequence_id(ValueSequenceId& out);
  bool shape(TensorShape& out);

  // Errors.
  Position here() {
    // Blanks are skipped first, so the position reported is that of the next token.
    s_.skip_blanks();
    return {s_.line(), s_.column()};
  }
  bool syntax(ParseError error) {
    error_ = GraphTextError::Syntax{std::move(error)};
    return false;
  }
  bool fail_at(Position at, std::string message) { return syntax(ParseError{at.line, at.column, std::move(message)}); }
  bool expected(std::string_view what, std::string_view context = {}) {
    // fail_expected builds the scanner's own "expected ..." error, and only its error half is
    // kept.
    return syntax(s_.fail_expected(what, context).error());
  }
  // These adapt the scanner's Parsed results to the bool convention, storing any error in error_.
  bool check(Parsed<void> result) { return result ? true : syntax(std::move(result).error()); }
  template <class T>
  bool check(Parsed<T> result, T& out) {
    if (!result) return syntax(std::move(result).error());
    out = *std::move(result);
    return true;
  }
  // "expected {what} of at least {least}, found '{sigil}{found}'": a number already handed out.
  bool below(Position at, std::string_view what, std::uint64_t least, char sigil, std::uint64_t found) {
    // The message names the lowest number the counter can still hand out. For example, with the
    // value counter at 5, `%3` gives "expected a value number of at least 5, found '%3'".
    return fail_at(at,
                   cat({"expected ", what, " of at least ", std::to_string(least), ", found ", token(sigil, found)}));
  }
  // Builder failures are located at at_, the start of the statement whose builder call failed,
  // rather than where the scanner stands.
  bool graph_error(GraphError error) {
    error_ = GraphTextError::Graph{at_.line, at_.column, std::move(error)};
    return false;
  }

  Scanner s_;
  ComputeGraph graph_;
  std::optional<GraphTextError> error_;
  // Set just before each builder call, so a GraphError points at its statement.
  Position at_{1, 1};  // the statement whose builder call runs
  std::vector<ValueId> operands_;
  std::vector<TensorShape> shapes_;
  // Used only by builder_repeat. Nested repeats are read raw and never reach it, so one set of
  // lists is enough.
  struct RepeatLists {
    std::vector<ValueId> arguments;
    std::vector<ValueId> carried;
    std::vector<ValueId> invariants;
    std::vector<ValueSequenceId> iterated;
  } repeat_lists_;
};

// --- Tokens -----------------------------------------------------------------------------------

bool Parser::number(char sigil, std::string_view what, std::uint64_t limit, std::uint64_t& out) {
  // The sigil must be followed at once by a digit: `% 3` or `%x` fails with `what` rather than a
  // scanner number error.
  if (s_.peek() != sigil) return expected(what);
  (void)s_.accept(std::string_view(&sigil, 1));
  if (const char c = s_.peek(); c < '0' || c > '9') return expected(what);
  // The scanner rejects values above `limit`, so each caller's cast to std::uint32_t keeps the
  // value.
  return check(s_.unsigned_number(limit, what), out);
}

bool Parser::value(ValueId& out) {
  std::uint64_t number = 0;
  if (!this->number('%', "a value (%N)", kAnyNumber, number)) return false;
  out = ValueId(static_cast<std::uint32_t>(number));
  return true;
}

bool Parser::sequence_id(ValueSequenceId& out) {
  std::uint64_t number = 0;
  if (!this->number('$', "a sequence ($N)", kAnyNumber, number)) return false;
  out = ValueSequenceId(static_cast<std::uint32_t>(number));
  return true;
}

// Values separated by ',' up to `close` (consumed), or up to the end of the line when `close` is
// '\n' (not consumed).
template <class List>
bool Parser::values(List& out, char close) {
  // Cleared first, so a reused list holds only this statement's values.
  out.clear();
  const auto closing = [&] {
    const char c = s_.peek();
    // In a list that ends at the end of the line, a '\0' from peek also closes it, so a list on
    // the text's last line needs no newline.
    return close == '\n' ? c == '\n' || c == '\0' : c == close;
  };
  // An empty list, `()` or nothing before the line's end, is accepted.
  if (!closing()) {
    for (;;) {
      ValueId id(0);
      if (!value(id)) return false;
      out.push_back(id);
      // After a comma another value is required, so a trailing comma fails in value.
      if (s_.accept(",")) continue;
      if (closing()) break;
      return expected(
          close == '\n' ? std::string("',' or end of line") : cat({"',' or '", std::string_view(&close, 1), "'"}),
          "after value");
    }
  }
  // A line-ending list leaves the newline for the caller's line_end, which also reports what the
  // line was for.
  if (close != '\n') (void)s_.accept(std::string_view(&close, 1));
  return true;
}

bool Parser::shape(TensorShape& out) {
  // `[]` is accepted as a rank-zero shape. Extents take any std::uint32_t value, with the checks
  // left to the builder.
  if (!check(s_.expect("[", "to start a shape"))) return false;
  out.dimensions.clear();
  if (s_.accept("]")) return true;
  for (;;) {
    std::uint64_t extent = 0;
    if (!check(s_.unsigned_number(kAnyNumber, "an extent"), extent)) return false;
    out.dimensions.push_back(static_cast<std::uint32_t>(extent));
    if (s_.accept(",")) continue;
    if (s_.accept("]")) return true;
    return expected("',' or ']'", "after extent");
  }
}

// --- Statements -------------------------------------------------------------------------------

bool Parser::graph_text() {
  // The text is the `vorn.graph 1` line, then inputs, sequences and operations in any order,
  // chosen by their first character, then `outputs` and the `next` line, which must end the text.
  s_.skip_empty_lines();
  if (!s_.accept_keyword("vorn.graph")) return expected("'vorn.graph 1'", "at the start of a graph text");
  const Position version_at = here();
  std::uint64_t version = 0;
  if (!check(s_.unsigned_number(kAnyNumber, "a version number"), version)) return false;
  // The version is read as a number first, so `vorn.graph 2` fails with this message rather than a
  // syntax error.
  if (version != 1) return fail_at(version_at, cat({"expected version 1, found '", std::to_string(version), "'"}));
  if (!check(s_.line_end("after the version"))) return false;
  for (;;) {
    s_.skip_empty_lines();
    const char c = s_.peek();
    bool ok = false;
    if (c == '%') {
      ok = input();
    } else if (c == '$') {
      ok = sequence();
    } else if (c == '@') {
      ok = operation(graph_, true);
    } else if (const Position at = here(); s_.accept_keyword("outputs")) {
      return outputs(at) && next_counters();
    } else {
      return expected("an input, a sequence, an operation or 'outputs'");
    }
    // The first failure stops the whole parse. There is no recovery.
    if (!ok) return false;
  }
}

// `%0 = host_input "x" [32, 64]`, `%1 = parameter "w" [64, 64]`.
bool Parser::input() {
  const Position at = here();
  std::uint64_t number = 0;
  // The input's value number is handed out by the value counter, so it must stay below 2^32 - 1.
  if (!this->number('%', "a value (%N)", kLastNumber, number)) return false;
  // Numbers only move forward. A value already handed out, or skipped over, is refused before the
  // builder sees it.
  if (number < graph_.next_value()) {
    return below(at, "a value number", graph_.next_value(), '%', number);
  }
  if (!check(s_.expect("=", "after the input's value"))) return false;
  GraphInputKind kind = GraphInputKind::Host;
  if (s_.accept_keyword("parameter")) {
    kind = GraphInputKind::Parameter;
  } else if (!s_.accept_keyword("host_input")) {
    return expected("'host_input' or 'parameter'");
  }
  std::string name;
  TensorShape dimensions;
  if (!check(s_.quoted_string("the input's name"), name) || !shape(dimensions) ||
      !check(s_.line_end("after the input"))) {
    return false;
  }
  // The counter is moved only after the whole line has parsed, so a syntax error leaves every
  // counter unchanged.
  detail::TextCounters::set_value(graph_, static_cast<std::uint32_t>(number));
  at_ = at;
  // The builder numbers the new value from the counter just placed, so it gets exactly the text's
  // `%N`.
  const auto made = kind == GraphInputKind::Host ? graph_.host_input(name, dimensions.dimensions)
                                                 : graph_.parameter(name, dimensions.dimensions);
  return made ? true : graph_error(made.error());
}

// `$0 = value_sequence "layers" [%1, %2]`.
bool Parser::sequence() {
  const Position at = here();
  std::uint64_t number = 0;
  // Sequence numbers follow the same rules as input values, against the sequence counter.
  if (!this->number('$', "a sequence ($N)", kLastNumber, number)) return false;
  if (number < graph_.next_sequence()) {
    return below(at, "a sequence number", graph_.next_sequence(), '$', number);
  }
  if (!check(s_.expect("=", "after the sequence")) || !check(s_.expect_keyword("value_sequence"))) return false;
  std::string name;
  if (!check(s_.quoted_string("the sequence's name"), name) || !check(s_.expect("[", "before the sequence's values")) ||
      !values(operands_, ']') || !check(s_.line_end("after the sequence"))) {
    return false;
  }
  // Placed after the whole line has parsed, as for inputs.
  detail::TextCounters::set_sequence(graph_, static_cast<std::uint32_t>(number));
  at_ = at;
  const auto made = graph_.value_sequence(name, operands_);
  return made ? true : graph_error(made.error());
}

// `outputs %5, %6` (after the keyword).
bool Parser::outputs(Position at) {
  // at_ is set first, so an error from set_outputs points at the `outputs` keyword.
  at_ = at;
  if (!values(operands_, '\n') || !check(s_.line_end("after the outputs"))) return false;
  const auto set = graph_.set_outputs(operands_);
  return set ? true : graph_error(set.error());
}

// `next %20 @9 $1`, the counters after everything, then the end of the text.
bool Parser::next_counters() {
  s_.skip_empty_lines();
  if (!check(s_.expect_keyword("next", "after the outputs"))) return false;
  struct Counter {
    char sigil;
    std::string_view what;
    std::uint32_t current;
    void (*set)(ComputeGraph&, std::uint32_t);
  };
  // Each current value is read before any counter is set. Each counter only moves its own field,
  // so the order of the three does not matter.
  const Counter counters[] = {
      {'%', "the value counter (%N)", graph_.next_value(), detail::TextCounters::set_value},
      {'@', "the operation counter (@N)", graph_.next_operation(), detail::TextCounters::set_operation},
      {'$', "the sequence counter ($N)", graph_.next_sequence(), detail::TextCounters::set_sequence},
  };
  for (const Counter& counter : counters) {
    const Position at = here();
    std::uint64_t number = 0;
    if (!this->number(counter.sigil, counter.what, kAnyNumber, number)) return false;
    // The final counters may lie above every number shown, such as after a failed repeat took
    // numbers, but never below what the statements already used.
    if (number < counter.current) {
      return below(at, counter.what, counter.current, counter.sigil, number);
    }
    counter.set(graph_, static_cast<std::uint32_t>(number));
  }
  if (!check(s_.line_end("after the counters"))) return false;
  s_.skip_empty_lines();
  // Only empty lines may follow the `next` line.
  if (!s_.at_end()) return expected("end of input", "after the counters");
  return true;
}

// `@7 %3, %4 =`, `@7 %3 =` or `@7`: an operation number and consecutive result numbers, all of
// which a counter can hand out.
bool Parser::head(Head& out) {
  out.at = here();
  std::uint64_t id = 0;
  // The operation number and result numbers all use kLastNumber, since place hands them to the
  // counters.
  if (!number('@', "an operation (@N)", kLastNumber, id)) return false;
  out.id = static_cast<std::uint32_t>(id);
  out.results = 0;
  out.results_at = here();
  // A head with no `%` is `@7` alone, with zero results.
  if (s_.peek() != '%') return true;
  for (;;) {
    const Position at = here();
    std::uint64_t result = 0;
    if (!number('%', "a value (%N)", kLastNumber, result)) return false;
    // Computed in 64 bits, so first_result plus the count cannot wrap. For example, `@7 %3, %5 =`
    // expects '%4' and fails on '%5'.
    const std::uint64_t expected_result = out.first_result + std::uint64_t{out.results};
    if (out.results != 0 && result != expected_result) {
      return fail_at(at, cat({"expected ", token('%', expected_result), ", found ", token('%', result)}));
    }
    // The post-increment tests for the first result, which becomes first_result. Later results are
    // only checked against it.
    if (out.results++ == 0) out.first_result = static_cast<std::uint32_t>(result);
    if (s_.accept(",")) continue;
    // Once there is at least one result, the list must end in `=`.
    return check(s_.expect("=", "after the results"));
  }
}

// Places the counters so that the builder numbers the operation as its head says.
bool Parser::place(const Head& head) {
  // Both numbers are checked before either counter is set, so a refused head leaves the counters
  // unchanged.
  if (head.id < graph_.next_operation()) {
    return below(head.at, "an operation number", graph_.next_operation(), '@', head.id);
  }
  if (head.results != 0 && head.first_result < graph_.next_value()) {
    return below(head.results_at, "a value number", graph_.next_value(), '%', head.first_result);
  }
  detail::TextCounters::set_operation(graph_, head.id);
  // With no results the value counter stays where it is.
  if (head.results != 0) detail::TextCounters::set_value(graph_, head.first_result);
  return true;
}

// `repeat 2 carried 1 invariant 0 iterated [$0]` after `repeat`.
bool Parser::repeat_fields(RepeatFields& out) {
  std::uint64_t count = 0;
  std::uint64_t carried = 0;
  std::uint64_t invariant = 0;
  // The carried and invariant counts are bounded by std::size_t, and the iteration count by
  // std::uint32_t, so each later cast keeps its value.
  constexpr std::uint64_t kSizeLimit = std::numeric_limits<std::size_t>::max();
  if (!check(s_.unsigned_number(kAnyNumber, "an iteration count"), count) ||
      !check(s_.expect_keyword("carried", "after the iteration count")) ||
      !check(s_.unsigned_number(kSizeLimit, "a number of carried inputs"), carried) ||
      !check(s_.expect_keyword("invariant", "after the carried inputs")) ||
      !check(s_.unsigned_number(kSizeLimit, "a number of invariant inputs"), invariant) ||
      !check(s_.expect_keyword("iterated", "after the invariant inputs")) ||
      !check(s_.expect("[", "before the iterated sequences"))) {
    return false;
  }
  out.count = static_cast<std::uint32_t>(count);
  out.carried = static_cast<std::size_t>(carried);
  out.invariant = static_cast<std::size_t>(invariant);
  out.iterated.clear();
  // An empty iterated list `[]` is allowed.
  if (s_.accept("]")) return true;
  for (;;) {
    ValueSequenceId id(0);
    if (!sequence_id(id)) return false;
    out.iterated.push_back(id);
    if (s_.accept(",")) continue;
    if (s_.accept("]")) return true;
    return expected("',' or ']'", "after sequence");
  }
}

// A kind without payload, by its name.
bool Parser::plain_kind(OperationKind& out) {
  // The word is compared first and accepted as a keyword only when it names a kind, so on an
  // unknown word plain_kind returns false and the caller reports it.
  const std::string_view word = s_.next_identifier();
  if (word == "gemm") {
    out = OperationKind::Gemm{};
  } else if (word == "gelu") {
    out = OperationKind::Gelu{};
  } else if (word == "add") {
    out = OperationKind::Add{};
  } else if (word == "flash_attention") {
    out = OperationKind::FlashAttention{};
  } else {
    return false;
  }
  return s_.accept_keyword(word);
}

// An operation kind as a record names it; a repeat's fields go to `fields`, its body comes later.
bool Parser::kind(OperationKind& out, RepeatFields& fields, bool& repeat) {
  // `repeat` here introduces record fields, not the builder form, whose arguments are named
  // groups.
  repeat = s_.accept_keyword("repeat");
  if (repeat) return repeat_fields(fields);
  // plain_kind sets no error when it fails, so expected records the list of kinds accepted.
  return plain_kind(out) || expected("'gemm', 'gelu', 'add', 'flash_attention' or 'repeat'");
}

// The iterated list is moved out of `fields`, which is not used again.
Repeat make_repeat(RepeatFields& fields, Region body) {
  return Repeat{fields.count, fields.carried, fields.invariant, std::move(fields.iterated), std::move(body)};
}

// An operation replayed through `builder` (the graph, or a repeat body's region builder).
template <class Builder>
bool Parser::operation(Builder& builder, bool top_level) {
  Head head;
  if (!this->head(head)) return false;
  // Taken before the kind, so an inferred operation with the wrong result count is reported at its
  // kind.
  const Position kind_at = here();
  OperationKind kind = OperationKind::Gemm{};
  const std::string_view word = s_.next_identifier();
  // The `operation` form names any kind with explicit result shapes and goes through
  // builder.operation. A repeat written this way carries its full body as a record.
  if (word == "operation" && s_.accept_keyword(word)) {
    // `operation gelu(%0) -> [2, 3], [4]`, or a repeat record with its body.
    RepeatFields fields;
    bool repeat = false;
    if (!this->kind(kind, fields, repeat) || !check(s_.expect("(", "before the operands"))) return false;
    std::vector<ValueId> inputs;
    if (!values(inputs, ')')) return false;
    std::vector<TensorShape> shapes;
    // `->` is optional. Without it there are no shapes, so the head must then have no results.
    if (s_.accept("->")) {
      do {
        shapes.emplace_back();
        if (!shape(shapes.back())) return false;
      } while (s_.accept(","));
    }
    // One shape is required per result. For example, `@7 %3, %4 = operation gelu(%0) -> [2]` fails
    // with "expected 2 result shapes, found 1".
    if (shapes.size() != head.results) {
      return fail_at(here(), cat({"expected ", std::to_string(head.results), " result shapes, found ",
                                  std::to_string(shapes.size())}));
    }
    // The record's body is read raw, after its result shapes and before the head is placed, so a
    // syntax error in the body moves no counter.
    if (repeat) {
      Region body;
      if (!check(s_.expect("{", "before the repeat record's body")) || !check(s_.line_end()) || !raw_region(body)) {
        return false;
      }
      kind = make_repeat(fields, std::move(body));
    } else if (!check(s_.line_end("after the operation"))) {
      return false;
    }
    if (!place(head)) return false;
    at_ = head.at;
    const auto made = builder.operation(std::move(kind), inputs, shapes);
    return made ? true : graph_error(made.error());
  }
  // The builder form of repeat is tried only at the top level with the graph as builder. Inside a
  // body, `repeat` falls through to plain_kind and fails.
  if (top_level && word == "repeat" && s_.accept_keyword(word)) {
    if constexpr (std::is_same_v<Builder, ComputeGraph>) return builder_repeat(head);
  }
  if (!plain_kind(kind)) {
    return expected(top_level ? "'gemm', 'gelu', 'add', 'flash_attention', 'operation' or 'repeat'"
                              : "'gemm', 'gelu', 'add', 'flash_attention' or 'operation'");
  }
  // Inference yields exactly one shape, so the inferred form needs exactly one result. For
  // example, `@4 %6 = add %2, %5`.
  if (head.results != 1) {
    return fail_at(kind_at,
                   cat({"expected one result before an inferred operation, found ", std::to_string(head.results)}));
  }
  // The operands are unparenthesised and run to the end of the line. The head is placed only after
  // the whole line has parsed.
  if (!values(operands_, '\n') || !check(s_.line_end("after the operands")) || !place(head)) return false;
  at_ = head.at;
  const auto made = builder.inferred_result(kind, operands_);
  return made ? true : graph_error(made.error());
}

// `repeat 2 carried(%9 = %3) invariant(%10 = %1) iterated(%11 = $0) {` after the head, then the
// body's operations, `yield ...` and `}`, replayed through ComputeGraph::repeat.
bool Parser::builder_repeat(const Head& head) {
  std::uint64_t count = 0;
  // The iteration count of the builder form is bounded by std::uint32_t, like the record form's.
  if (!check(s_.unsigned_number(kAnyNumber, "an iteration count"), count)) return false;
  // Only top-level repeats come here, so the lists can be the parser's own, reused.
  std::vector<ValueId>& arguments = repeat_lists_.arguments;
  std::vector<ValueId>& carried = repeat_lists_.carried;
  std::vector<ValueId>& invariants = repeat_lists_.invariants;
  std::vector<ValueSequenceId>& iterated = repeat_lists_.iterated;
  arguments.clear();
  carried.clear();
  invariants.clear();
  iterated.clear();
  Position first_argument_at{};
  // Reads one group, `name(%a = x, ...)`. The argument numbers run on consecutively across all
  // three groups, and the first must not be below the value counter. For example, carried(%9 = %3)
  // invariant(%11 = %1) fails with "expected '%10', found '%11'".
  const auto group = [&](std::string_view name, auto&& target) {
    if (!check(s_.expect_keyword(name)) || !check(s_.expect("(", "after the group's name"))) return false;
    if (s_.accept(")")) return true;
    for (;;) {
      const Position at = here();
      std::uint64_t argument = 0;
      if (!number('%', "an argument (%N)", kLastNumber, argument)) return false;
      if (arguments.empty()) {
        first_argument_at = at;
        if (argument < graph_.next_value()) {
          return below(at, "a value number", graph_.next_value(), '%', argument);
        }
      } else if (argument != arguments.back().number() + std::uint64_t{1}) {
        return fail_at(at, cat({"expected ", token('%', arguments.back().number() + std::uint64_t{1}), ", found ",
                                token('%', argument)}));
      }
      arguments.emplace_back(static_cast<std::uint32_t>(argument));
      if (!check(s_.expect("=", "after the argument"))) return false;
      // In the iterated group the right-hand side is a sequence (`$N`). In the others it is a
      // value.
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(target)>, std::vector<ValueSequenceId>>) {
        ValueSequenceId id(0);
        if (!sequence_id(id)) return false;
        target.push_back(id);
      } else {
        ValueId id(0);
        if (!value(id)) return false;
        target.push_back(id);
      }
      if (s_.accept(",")) continue;
      if (s_.accept(")")) return true;
      return expected("',' or ')'", "after argument");
    }
  };
  // The three groups must appear in the order carried, invariant, iterated, even when empty.
  if (!group("carried", carried) || !group("invariant", invariants) || !group("iterated", iterated) ||
      !check(s_.expect("{", "before the repeat's body")) || !check(s_.line_end())) {
    return false;
  }
  // A repeat has one result per carried value, so the head must name exactly that many.
  if (head.results != carried.size()) {
    return fail_at(head.results_at, cat({"expected ", std::to_string(carried.size()), " results of the repeat, found ",
                                         std::to_string(head.results)}));
  }
  // The arguments are numbered by the builder from the value counter, so it is placed at the first
  // argument. With no arguments it is left alone.
  if (!arguments.empty()) detail::TextCounters::set_value(graph_, arguments.front().number());
  at_ = head.at;
  bool syntax_failed = false;
  // graph_.repeat calls this with the body's region builder. The body's statements are read from
  // the scanner during that call, each one replayed through that builder.
  const auto body = [&](RegionBuilder& builder,
                        const RepeatArguments&) -> std::expected<std::vector<ValueId>, GraphError> {
    // A syntax error fails the repeat with a stand-in error; error_ holds the real one.
    const auto failed = [&]() -> std::expected<std::vector<ValueId>, GraphError> {
      // A builder call inside the body failed and error_ already holds it with its statement's
      // location. Returning the same GraphError makes the repeat fail with it.
      if (const auto* graph = std::get_if<GraphTextError::Graph>(&error_->alternative)) {
        return std::unexpected(graph->error);
      }
      // On a syntax error, error_ holds the real error and the GraphError returned here is never
      // reported, because the failure branch after graph_.repeat returns false first.
      syntax_failed = true;
      return std::unexpected<GraphError>(GraphError::EmptyRepeat{});
    };
    for (;;) {
      s_.skip_empty_lines();
      if (s_.peek() == '@') {
        // Body operations are read with top_level false, so a builder-form repeat cannot appear
        // inside a body.
        if (!operation(builder, false)) return failed();
        continue;
      }
      const Position yield_at = here();
      if (!s_.accept_keyword("yield")) {
        // The bool result is ignored: only the error it stores in error_ matters, and failed()
        // then ends the body.
        expected("an operation or 'yield' in the repeat's body");
        return failed();
      }
      std::vector<ValueId> yields;
      if (!values(yields, '\n') || !check(s_.line_end("after the yields"))) return failed();
      s_.skip_empty_lines();
      // The head is placed only after the body's operations have taken their numbers, so the
      // repeat's own operation and result numbers must lie above those of its body.
      if (!check(s_.expect("}", "after the yields")) || !check(s_.line_end()) || !place(head)) return failed();
      // Errors the builder finds in the yields, after this returns, are reported at the `yield`
      // line.
      at_ = yield_at;
      return yields;
    }
  };
  const auto made = graph_.repeat(static_cast<std::uint32_t>(count), carried, invariants, iterated, body);
  if (made) return true;
  // error_ is already set either by a syntax error or by a located builder error from inside the
  // body. Either way it is kept rather than overwritten.
  if (syntax_failed || error_) return false;
  // Otherwise the repeat itself was refused. The error is located at at_, which is the `yield`
  // line when the body was read to its end.
  return graph_error(made.error());
}

// A repeat record's body after its `{` line, up to and including its `}` line.
bool Parser::raw_region(Region& out) {
  // One frame per open body, with the outermost at the bottom. Records are stored exactly as
  // written and no builder is called. A nested body's `}` completes its repeat record into the
  // enclosing frame's operations.
  std::vector<Frame> stack(1);
  for (;;) {
    s_.skip_empty_lines();
    Frame& frame = stack.back();
    // Phase 0 reads the `arguments` line, phase 1 reads operation records up to `yield`, and phase
    // 2 reads `shape` lines up to `}`.
    if (frame.phase == 0) {
      if (!check(s_.expect_keyword("arguments", "at the start of a repeat record's body")) ||
          !values(frame.region.arguments, '\n') || !check(s_.line_end("after the arguments"))) {
        return false;
      }
      frame.phase = 1;
    } else if (frame.phase == 1) {
      if (s_.peek() == '@') {
        if (!raw_operation(stack)) return false;
      } else if (s_.accept_keyword("yield")) {
        if (!values(frame.region.yields, '\n') || !check(s_.line_end("after the yields"))) return false;
        frame.phase = 2;
      } else {
        return expected("an operation record or 'yield'");
      }
    } else if (s_.accept_keyword("shape")) {
      const Position at = here();
      ValueId id(0);
      TensorShape shape;
      if (!value(id) || !this->shape(shape) || !check(s_.line_end("after the shape"))) return false;
      ShapeMap& shapes = frame.region.value_shapes;
      // Shape lines must name values in strictly increasing order, so each insert lands at the end
      // and a duplicate is refused. For example, `shape %3` after `shape %3` fails with "expected
      // a value above %3, found '%3'".
      const ValueId last = shapes.empty() ? ValueId(0) : std::prev(shapes.end())->first;
      if (!shapes.empty() && !(last < id)) {
        return fail_at(
            at, cat({"expected a value above %", std::to_string(last.number()), ", found ", token('%', id.number())}));
      }
      (void)shapes.insert(id, std::move(shape));
    } else if (s_.accept("}")) {
      if (!check(s_.line_end("after '}'"))) return false;
      // Moved out before pop_back, since the frame reference dies with the pop.
      Frame done = std::move(stack.back());
      stack.pop_back();
      // The outermost body ends the read. Its repeat record is completed by operation, which
      // called this.
      if (stack.empty()) {
        out = std::move(done.region);
        return true;
      }
      // A nested body is done. Its Repeat kind is built and the finished record is appended to the
      // enclosing body, which stays in phase 1 and goes on reading operations.
      done.operation.kind = make_repeat(done.fields, std::move(done.region));
      stack.back().region.operations.push_back(std::move(done.operation));
    } else {
      return expected("'shape' or '}'");
    }
  }
}

// `@7 %13, %15 = gemm(%9, %10)` or a nested `@8 repeat ... (%13) {`, whose body goes on the stack.
bool Parser::raw_operation(std::vector<Frame>& stack) {
  std::uint64_t id = 0;
  // Record numbers are stored as written and not checked against any counter here. Any check is
  // left to the builder that receives the outermost record.
  if (!number('@', "an operation (@N)", kAnyNumber, id)) return false;
  Operation operation{OperationId(static_cast<std::uint32_t>(id)), {}, {}, OperationKind::Gemm{}};
  if (s_.peek() == '%') {
    // A record's results are consumed up to and including `=`, with no check that they are
    // consecutive.
    if (!values(operation.results, '=')) return false;
  }
  RepeatFields fields;
  bool repeat = false;
  if (!kind(operation.kind, fields, repeat) || !check(s_.expect("(", "before the operands")) ||
      !values(operation.inputs, ')')) {
    return false;
  }
  if (!repeat) {
    if (!check(s_.line_end("after the operation record"))) return false;
    stack.back().region.operations.push_back(std::move(operation));
    return true;
  }
  // The stack already counts the outermost body, so with 1000 frames open another nested record is
  // refused.
  if (stack.size() >= kMaxDepth) return fail_at(here(), "repeat records nested deeper than 1000 levels");
  if (!check(s_.expect("{", "before the repeat record's body")) || !check(s_.line_end())) return false;
  Frame frame;
  frame.operation = std::move(operation);
  frame.fields = std::move(fields);
  // The new frame starts in phase 0, so the next line read must be its `arguments`.
  stack.push_back(std::move(frame));
  return true;
}

}  // namespace

std::expected<ComputeGraph, GraphTextError> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace vorn_codegen::graph

/*
 * Tests the text form of a compute graph: `print` writes a graph as versioned lines of inputs,
 * sequences, numbered operations, outputs and a closing counter line, and `parse` reads that text
 * back. A hand-built graph covering every statement form is checked against its exact text in both
 * directions. A table of malformed texts pins each error to a line and column. Further tests bound
 * nesting depth and huge counts, round-trip hundreds of random graphs, show when a repeat record
 * must keep its record form, compare string and stream printing on a large graph, and read an
 * example file.
 */
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/codegen/graph.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::graph {
namespace {

using vorn::support::ParseError;
using vorn::testing::FailsWith;
using vorn::testing::IsOkAndHolds;

ValueId v(std::uint32_t n) { return ValueId{n}; }

// A body that always fails; the repeat using it fails only after the body has taken value and
// operation numbers.
std::expected<std::vector<ValueId>, GraphError> refuse(RegionBuilder&, const RepeatArguments&) {
  return std::unexpected<GraphError>(GraphError::EmptyName{});
}

// Every kind of statement: both input kinds, an escaped name, a sequence, inferred calls, a repeat
// through its region builder after a failed one (so numbers are skipped), the general call with
// several results and with none, and a hand-made repeat record.
ComputeGraph small_graph() {
  // Numbering traced against kSmallText: x is %0, w %1, layers $0, product %2 at @0; the failed
  // repeat takes %3 for its carried argument and %4, @1 for its gelu; the next repeat takes %5 to
  // %7 for its arguments, @2 and @3 in its body, then %10 at @4.
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {4, 8});
  const ValueId w = *graph.parameter("w \"q\"\n", {8, 8});
  const ValueSequenceId layers = *graph.value_sequence("layers", {w, w});
  const ValueId product = *graph.gemm(x, w);
  // Expected to fail, so %3, %4 and @1 never appear in the text, leaving gaps in the numbering.
  EXPECT_FALSE(graph.repeat(1, {product}, {}, {}, [](RegionBuilder& body, const RepeatArguments& a) {
    (void)body.inferred_result(OperationKind::Gelu{}, {a.carried[0]});
    return refuse(body, a);
  }));
  const auto looped = graph.repeat(2, {product}, {w}, {layers}, [](RegionBuilder& body, const RepeatArguments& a) {
    const ValueId step = *body.gemm(a.carried[0], a.iterated[0]);
    return std::expected<std::vector<ValueId>, GraphError>(
        std::vector<ValueId>{*body.inferred_result(OperationKind::Gelu{}, {step})});
  });
  // Two result shapes give two results, %11 and %12, at @5.
  EXPECT_TRUE(graph.operation(OperationKind::Gelu{}, {looped->front()}, {{2}, {3, 3}}));
  // No operands and no shapes give an operation with no results, which prints as `@6 operation
  // add()`.
  EXPECT_TRUE(graph.operation(OperationKind::Add{}, {}, {}));
  // Region fields in order: arguments, operations, yields, shape map. Its numbers %40, %41 and @9
  // lie past the graph's counters, yet the text still ends with `next %14 @8 $1`, so record
  // contents leave the counters untouched.
  const Region record{
      {v(40)}, {Operation{OperationId{9}, {v(40)}, {v(41)}, OperationKind::Gelu{}}}, {v(41)}, {{v(40), {2}}}};
  // Count 1, one carried input, no invariants and no iterated sequences; it takes %13 at @7.
  const auto made = graph.operation(Repeat{1, 1, 0, {}, record}, {x}, {{4, 8}});
  EXPECT_TRUE(graph.set_outputs({looped->front(), made->front()}));
  return graph;
}

// The builder repeat prints with named arguments and its body lines first-numbered (@2, @3) before
// its own @4. The hand-made repeat prints in record form, with `arguments` and `shape` lines
// inside its braces.
constexpr std::string_view kSmallText = R"(vorn.graph 1
%0 = host_input "x" [4, 8]
%1 = parameter "w \"q\"\n" [8, 8]
$0 = value_sequence "layers" [%1, %1]
@0 %2 = gemm %0, %1
@4 %10 = repeat 2 carried(%5 = %2) invariant(%6 = %1) iterated(%7 = $0) {
  @2 %8 = gemm %5, %7
  @3 %9 = gelu %8
  yield %9
}
@5 %11, %12 = operation gelu(%10) -> [2], [3, 3]
@6 operation add()
@7 %13 = operation repeat 1 carried 1 invariant 0 iterated [] (%0) -> [4, 8] {
  arguments %40
  @9 %41 = gelu(%40)
  yield %41
  shape %40 [2]
}
outputs %10, %13
next %14 @8 $1
)";

TEST(GraphText, PrintsEveryKindOfStatement) {
  const ComputeGraph graph = small_graph();
  // One `print` overload returns a string; the other writes to a stream and returns it, so output
  // can be chained.
  EXPECT_EQ(print(graph), kSmallText);
  std::ostringstream out;
  print(out, graph) << "end";
  EXPECT_EQ(out.str(), std::string(kSmallText) + "end");
}

TEST(GraphText, ParsesItsTextBackExactly) {
  // Equality covers the counters too, so the parser must restore `next` exactly rather than derive
  // it.
  EXPECT_THAT(parse(kSmallText), IsOkAndHolds(small_graph()));
  // Comments, blank lines and indentation are free; counters come from the text.
  EXPECT_THAT(parse("# a graph\n\nvorn.graph 1  # version\n\n  %3 = host_input \"a\" []\n"
                    "  # nothing else\noutputs %3\nnext %7 @2 $5\n"),
              IsOkAndHolds(::testing::Truly([](const ComputeGraph& graph) {
                // Value %3 and counters 7, 2 and 5 all come from the text, even though only one
                // value exists.
                return graph.inputs().size() == 1 && graph.inputs()[0].value == v(3) && graph.next_value() == 7 &&
                       graph.next_operation() == 2 && graph.next_sequence() == 5 &&
                       graph.outputs() == std::vector{v(3)};
              })));
}

TEST(GraphText, ErrorsReadAsLineColumnMessage) {
  // Syntax errors read as line:column followed by the parser's message; graph errors use the
  // builder error's name and payload in place of the message.
  EXPECT_EQ(to_string(GraphTextError{GraphTextError::Syntax{ParseError{3, 17, "expected ',' or ')', found 'x'"}}}),
            "3:17: expected ',' or ')', found 'x'");
  EXPECT_EQ(to_string(GraphTextError{GraphTextError::Graph{4, 1, GraphError::UnknownValue{v(9)}}}),
            "4:1: UnknownValue(ValueId(9))");
}

struct Malformed {
  std::string_view name;
  std::string text;
  GraphTextError error;
};

GraphTextError syntax(std::size_t line, std::size_t column, std::string message) {
  return GraphTextError::Syntax{ParseError{line, column, std::move(message)}};
}
GraphTextError graph_error(std::size_t line, std::size_t column, GraphError error) {
  return GraphTextError::Graph{line, column, std::move(error)};
}

TEST(GraphText, RejectsMalformedTextWithItsPosition) {
  // Every malformed text starts from this valid header.
  const std::string v1 = "vorn.graph 1\n";
  // A complete ending for cases whose error lies earlier in the text.
  const std::string end = "outputs\nnext %9 @9 $0\n";
  // Syntax errors point at the offending token. Graph errors point at the first column of the
  // statement whose builder call failed, for example 3:3 for the indented gemm.
  const std::vector<Malformed> cases = {
      {"empty text", "", syntax(1, 1, "expected 'vorn.graph 1' at the start of a graph text, found end of input")},
      {"no version line", "%0 = host_input \"x\" []\n",
       syntax(1, 1, "expected 'vorn.graph 1' at the start of a graph text, found '%'")},
      {"other version", "vorn.graph 2\n", syntax(1, 12, "expected version 1, found '2'")},
      {"no outputs", v1, syntax(2, 1, "expected an input, a sequence, an operation or 'outputs', found end of input")},
      {"unknown statement", v1 + "input x\n",
       syntax(2, 1, "expected an input, a sequence, an operation or 'outputs', found 'input'")},
      {"value number taken", v1 + "%0 = host_input \"x\" []\n%0 = parameter \"y\" []\n" + end,
       syntax(3, 1, "expected a value number of at least 1, found '%0'")},
      {"value number 2^32 - 1", v1 + "%4294967295 = host_input \"x\" []\n" + end,
       syntax(2, 2, "a value (%N) of at most 4294967294, found '4294967295'")},
      {"unterminated name", v1 + "%0 = host_input \"x []\n", syntax(2, 17, "unterminated string")},
      {"extent too large", v1 + "%0 = host_input \"x\" [4294967296]\n",
       syntax(2, 22, "an extent of at most 4294967295, found '4294967296'")},
      {"missing comma", v1 + "%0 = host_input \"x\" [2 3]\n",
       syntax(2, 24, "expected ',' or ']' after extent, found '3'")},
      {"operation number taken", v1 + "%0 = host_input \"x\" [2]\n@3 %1 = gelu %0\n@2 %2 = gelu %1\n" + end,
       syntax(4, 1, "expected an operation number of at least 4, found '@2'")},
      {"results not consecutive", v1 + "@0 %1, %3 = operation gelu() -> [], []\n",
       syntax(2, 8, "expected '%2', found '%3'")},
      {"shapes short of results", v1 + "@0 %1, %2 = operation gelu() -> []\n",
       syntax(2, 35, "expected 2 result shapes, found 1")},
      {"inferred call without result", v1 + "@0 gelu %0\n",
       syntax(2, 4, "expected one result before an inferred operation, found 0")},
      {"unknown kind", v1 + "@0 %1 = relu %0\n",
       syntax(2, 9, "expected 'gemm', 'gelu', 'add', 'flash_attention', 'operation' or 'repeat', found 'relu'")},
      {"repeat call in a body",
       v1 + "%0 = host_input \"x\" [2]\n@1 %2 = repeat 1 carried(%1 = %0) invariant() iterated() {\n"
            "  @0 %3 = repeat 1 carried() invariant() iterated() {\n",
       syntax(4, 11, "expected 'gemm', 'gelu', 'add', 'flash_attention' or 'operation', found 'repeat'")},
      {"body without yield",
       v1 + "%0 = host_input \"x\" [2]\n@1 %2 = repeat 1 carried(%1 = %0) invariant() iterated() {\n}\n",
       syntax(4, 1, "expected an operation or 'yield' in the repeat's body, found '}'")},
      {"arguments not consecutive",
       v1 + "%0 = host_input \"x\" [2]\n@1 %4 = repeat 1 carried(%1 = %0) invariant(%3 = %0) iterated() {\n",
       syntax(3, 45, "expected '%2', found '%3'")},
      {"record body without arguments",
       v1 + "@0 operation repeat 1 carried 0 invariant 0 iterated [] () {\n  yield\n}\n",
       syntax(3, 3, "expected 'arguments' at the start of a repeat record's body, found 'yield'")},
      {"record shapes out of order",
       v1 + "@0 operation repeat 1 carried 0 invariant 0 iterated [] () {\narguments\nyield\n"
            "shape %5 []\nshape %5 [1]\n}\n",
       syntax(6, 7, "expected a value above %5, found '%5'")},
      {"text after the counters", v1 + "outputs\nnext %0 @0 $0\n@0 operation gelu()\n",
       syntax(4, 1, "expected end of input after the counters, found '@'")},
      {"counter moved back", v1 + "%0 = host_input \"x\" []\noutputs\nnext %0 @0 $0\n",
       syntax(4, 6, "expected the value counter (%N) of at least 1, found '%0'")},
      // Semantic errors are the builder's, at the statement that made the call.
      {"empty name", v1 + "%0 = host_input \"\" [2]\n", graph_error(2, 1, GraphError::EmptyName{})},
      {"shape clash", v1 + "%0 = host_input \"x\" [2, 3]\n  @0 %1 = gemm %0, %0\n",
       graph_error(3, 3, GraphError::InvalidShape{"GEMM inner dimensions do not match"})},
      {"unknown operand", v1 + "@0 %1 = operation gelu(%7) -> []\n", graph_error(2, 1, GraphError::UnknownValue{v(7)})},
      {"unknown output", v1 + "outputs %3\nnext %0 @0 $0\n", graph_error(2, 1, GraphError::UnknownValue{v(3)})},
      {"sequence shapes differ",
       v1 + "%0 = host_input \"a\" [2]\n%1 = host_input \"b\" [3]\n$0 = value_sequence \"s\" [%0, %1]\n",
       graph_error(4, 1, GraphError::SequenceShape{1})},
      {"short sequence",
       v1 + "%0 = host_input \"a\" [2]\n$0 = value_sequence \"s\" [%0]\n"
            "@0 repeat 2 carried() invariant() iterated(%1 = $0) {\n  yield\n}\n",
       graph_error(4, 1, GraphError::ShortSequence{ValueSequenceId{0}, 1, 2})},
      {"outer value in a body",
       v1 + "%0 = host_input \"x\" [2]\n@1 %2 = repeat 1 carried(%1 = %0) invariant() iterated() {\n"
            "  @0 %3 = gelu %0\n",
       graph_error(4, 3, GraphError::UnknownValue{v(0)})},
      {"yield of the wrong shape",
       v1 + "%0 = host_input \"x\" [2]\n@1 %4 = repeat 1 carried(%1 = %0) invariant() iterated() {\n"
            "  @0 %2 = operation gelu() -> [5]\n  yield %2\n}\n",
       graph_error(5, 3, GraphError::YieldShape{0})},
  };
  for (const Malformed& row : cases) {
    SCOPED_TRACE(row.name);
    const auto parsed = parse(row.text);
    // ASSERT rather than EXPECT, because `error()` must not be read from a successful parse; the
    // first row that parses ends the whole test.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), row.error) << parsed.error();
  }
}

// Nesting and counts come from the text: a deep nest is an error, not a stack overflow, and a huge
// count is a number, not an allocation.
TEST(GraphText, BoundsWhatTheTextAsksFor) {
  std::string deep = "vorn.graph 1\n@0 operation repeat 1 carried 0 invariant 0 iterated [] () {\n";
  for (int i = 0; i < 100000; ++i) deep += "arguments\n@0 repeat 1 carried 0 invariant 0 iterated [] () {\n";
  EXPECT_THAT(parse(deep), FailsWith(syntax(2002, 50, "repeat records nested deeper than 1000 levels")));

  // The carried count is 2^64 - 1, so the record keeps counts as plain numbers and must not
  // allocate by them.
  const std::string huge =
      "vorn.graph 1\n@0 operation repeat 4000000000 carried 18446744073709551615 invariant 4000000000 iterated [] () "
      "{\n"
      "  arguments\n  yield\n}\noutputs\nnext %0 @1 $0\n";
  const auto parsed = parse(huge);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const auto& repeat = std::get<Repeat>(parsed->operations()[0].kind.alternative);
  EXPECT_EQ(repeat.count, 4000000000u);
  EXPECT_EQ(repeat.carried_inputs, 18446744073709551615u);
  // The printer reproduces this text byte for byte, indentation included.
  EXPECT_EQ(print(*parsed), huge);

  // A repeat call over a huge count fails in the builder before anything is made.
  EXPECT_THAT(parse("vorn.graph 1\n%0 = host_input \"a\" [2]\n$0 = value_sequence \"s\" [%0]\n"
                    "@0 repeat 4000000000 carried() invariant() iterated(%1 = $0) {\n"),
              FailsWith(graph_error(4, 1, GraphError::ShortSequence{ValueSequenceId{0}, 1, 4000000000})));
}

// --- Round trip over random graphs ---

class RandomGraph {
 public:
  // Seeded, so each seed rebuilds the same graph.
  explicit RandomGraph(std::uint32_t seed) : random_(seed) {}

  // Makes 1 to 30 random builder calls and ignores their results, so failed calls, including
  // repeats that fail after taking numbers, shape the counters.
  ComputeGraph build() {
    ComputeGraph graph;
    const int steps = pick(1, 30);
    for (int step = 0; step < steps; ++step) {
      // A snapshot taken before the call, because the call may add values.
      const std::vector<ValueId> values(graph.values().begin(), graph.values().end());
      switch (pick(0, 8)) {
        case 0:
          (void)graph.host_input(name(), shape().dimensions);
          break;
        case 1:
          (void)graph.parameter(name(), shape().dimensions);
          break;
        case 2:
          (void)graph.value_sequence(name(), some(values, 3));
          break;
        case 3:
        case 4:
          (void)graph.inferred_result(plain_kind(), some(values, 3));
          break;
        case 5:
          (void)graph.operation(kind(2), some(values, 2), shapes());
          break;
        case 6:
        case 7: {
          std::vector<ValueSequenceId> iterated;
          // With pick(0, 1), the loop adds at most one sequence. Because pick includes the upper
          // bound, the id can be one past the last sequence, which is unknown.
          for (int i = pick(0, 1); i > 0 && !graph.sequences().empty(); --i) {
            iterated.emplace_back(static_cast<std::uint32_t>(pick(0, static_cast<int>(graph.sequences().size()))));
          }
          (void)graph.repeat(static_cast<std::uint32_t>(pick(0, 2)), some(values, 2), some(values, 2), iterated,
                             [&](RegionBuilder& body, const RepeatArguments&) { return this->body(body); });
          break;
        }
        default:
          (void)graph.set_outputs(some(values, 3));
      }
    }
    return graph;
  }

 private:
  // Both bounds are inclusive.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string name() {
    // The names test escaping of quotes, tab, newline and other bytes. The explicit length 8 keeps
    // the embedded NUL that a plain literal would cut off. The empty name makes an input call
    // fail.
    static constexpr std::string_view kNames[] = {
        "x", "layer.0", "a \"quoted\" name", "tab\tand\nnewline", std::string_view("nul\0byte", 8), "\x7f\xc3\xa9", ""};
    return std::string(kNames[pick(0, 6)]);
  }

  TensorShape shape() {
    // Includes the scalar shape and the extremes 0 and 4294967295.
    static const TensorShape kShapes[] = {{}, {2}, {2, 2}, {1, 2}, {2, 2, 2}, {0, 4294967295u}};
    return kShapes[pick(0, 5)];
  }
  std::vector<TensorShape> shapes() {
    std::vector<TensorShape> out(static_cast<std::size_t>(pick(0, 2)));
    for (TensorShape& s : out) s = shape();
    return out;
  }

  // Mostly known values, sometimes an unknown one, so that some calls fail.
  std::vector<ValueId> some(const std::vector<ValueId>& known, int most) {
    std::vector<ValueId> out;
    for (int i = pick(0, most); i > 0; --i) {
      out.push_back(known.empty() || pick(0, 9) == 0
                        ? v(static_cast<std::uint32_t>(pick(0, 60)))
                        : known[static_cast<std::size_t>(pick(0, static_cast<int>(known.size()) - 1))]);
    }
    return out;
  }

  OperationKind plain_kind() {
    switch (pick(0, 3)) {
      case 0:
        return OperationKind::Gemm{};
      case 1:
        return OperationKind::Gelu{};
      case 2:
        return OperationKind::Add{};
      default:
        return OperationKind::FlashAttention{};
    }
  }

  // A plain kind, or a hand-made repeat record nested up to `depth` levels with arbitrary contents.
  OperationKind kind(int depth) {
    // Each level recurses with depth - 1 and returns a plain kind at 0, so records nest at most
    // `depth` levels; otherwise records appear one time in three.
    if (depth == 0 || pick(0, 2) != 0) return plain_kind();
    Region region;
    // Record contents are arbitrary and need not be consistent, since records are stored as given.
    region.arguments = numbers(3);
    for (int i = pick(0, 3); i > 0; --i) {
      region.operations.push_back(
          Operation{OperationId{static_cast<std::uint32_t>(pick(0, 99))}, numbers(2), numbers(2), kind(depth - 1)});
    }
    region.yields = numbers(2);
    // numbers() may repeat an id; the insert's outcome is ignored either way.
    for (const ValueId id : numbers(4)) (void)region.value_shapes.insert(id, shape());
    std::vector<ValueSequenceId> iterated;
    for (int i = pick(0, 2); i > 0; --i) iterated.emplace_back(static_cast<std::uint32_t>(pick(0, 3)));
    return Repeat{static_cast<std::uint32_t>(pick(0, 3)), static_cast<std::size_t>(pick(0, 3)),
                  static_cast<std::size_t>(pick(0, 3)), iterated, std::move(region)};
  }
  std::vector<ValueId> numbers(int most) {
    std::vector<ValueId> out;
    for (int i = pick(0, most); i > 0; --i) {
      // About 1 in 21 numbers is the largest 32-bit value, so records also carry it through the
      // round trip.
      out.push_back(v(pick(0, 20) == 0 ? 4294967295u : static_cast<std::uint32_t>(pick(0, 99))));
    }
    return out;
  }

  // A body of random operations over its own values; it fails now and then, so the repeat fails
  // after taking numbers.
  std::expected<std::vector<ValueId>, GraphError> body(RegionBuilder& body) {
    for (int i = pick(0, 4); i > 0; --i) {
      const std::vector<ValueId> values(body.values().begin(), body.values().end());
      if (pick(0, 2) == 0) {
        (void)body.operation(kind(2), some(values, 2), shapes());
      } else {
        (void)body.inferred_result(plain_kind(), some(values, 3));
      }
    }
    // One body in six fails outright, after its operations have already taken numbers.
    if (pick(0, 5) == 0) return std::unexpected<GraphError>(GraphError::EmptyName{});
    const std::vector<ValueId> values(body.values().begin(), body.values().end());
    // The carried arguments themselves, or any values: a wrong yield fails the repeat too.
    if (pick(0, 2) != 0) {
      std::vector<ValueId> yields;
      for (const ValueId id : body.arguments()) yields.push_back(id);
      return yields;
    }
    // Otherwise it yields random values, some of which make the repeat fail.
    return some(values, 2);
  }

  std::mt19937 random_;
};

TEST(GraphText, RoundTripsRandomGraphsExactly) {
  // The generator must reach the forms that are hard to get right.
  bool builder_repeat = false;
  bool record = false;
  bool gap = false;
  // Each check compares the graph itself, not only the text, and printing the parsed graph must
  // reproduce the text.
  for (std::uint32_t seed = 0; seed < 400; ++seed) {
    SCOPED_TRACE(seed);
    const ComputeGraph graph = RandomGraph(seed).build();
    const std::string text = print(graph);
    const auto parsed = parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error() << "\n" << text;
    ASSERT_EQ(*parsed, graph) << text;
    ASSERT_EQ(print(*parsed), text);
    // " carried(" appears only in the builder-repeat form; record form prints "carried N".
    builder_repeat = builder_repeat || text.find(" carried(") != std::string::npos;
    // Four-space indentation means a record nested inside an indented body.
    record = record || text.find("    arguments") != std::string::npos;  // a record nested in a body
    // The counter runs more than 3 past the value count only when failed calls skipped numbers.
    gap = gap || graph.next_value() > graph.values().size() + 3;
  }
  EXPECT_TRUE(builder_repeat);
  EXPECT_TRUE(record);
  EXPECT_TRUE(gap);
}

// A hand-made loop record that reads like a builder loop, but whose body argument lies at the
// graph's next value number: replaying it as a builder loop would move the counter past the one
// the text ends with, so it prints as a record.
TEST(GraphText, ARecordWithNumbersPastTheCountersPrintsAsARecord) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {1, 1});
  // Argument %1 equals the graph's next value number, since only %0 exists.
  const Region body{{v(1)}, {}, {}, {{v(1), {1, 1}}}};
  ASSERT_TRUE(graph.operation(Repeat{1, 0, 1, {}, body}, {x}, {}));
  const std::string text = print(graph);
  EXPECT_EQ(text, R"(vorn.graph 1
%0 = host_input "x" [1, 1]
@0 operation repeat 1 carried 0 invariant 1 iterated [] (%0) {
  arguments %1
  yield
  shape %1 [1, 1]
}
outputs
next %1 @1 $0
)");
  // Record form keeps `next %1` intact through parsing.
  EXPECT_THAT(parse(text), IsOkAndHolds(graph));

  // The same with the body's number taken by a later operation: replayed as a builder loop, the
  // record would take that number first.
  ComputeGraph later;
  const ValueId a = *later.host_input("a", {});
  // The record's argument is again %1; the following add then takes %1 itself, as the graph's next
  // value.
  ASSERT_TRUE(later.operation(Repeat{3, 0, 1, {}, Region{{v(1)}, {}, {}, {{v(1), {}}}}}, {a}, {}));
  ASSERT_TRUE(later.add(a, a));
  EXPECT_THAT(parse(print(later)), IsOkAndHolds(later));
}

// A graph large enough that the string's size is estimated from a sample of its operations, with
// the wide ones the sample misses: the string must grow past its estimate and still hold exactly
// what the stream gets, and the text must read back.
TEST(GraphText, ALargeGraphPrintsTheSameToAStringAndToAStream) {
  ComputeGraph graph;
  ValueId head = *graph.host_input("x", {2, 2});
  // A chain of 6000 gelus; head ends as %6000.
  for (int i = 0; i < 6000; ++i) head = *graph.inferred_result(OperationKind::Gelu{}, {head});
  for (int wide = 0; wide < 3; ++wide) {
    // Three operations with 20,000 operands each, far wider than the rest.
    ASSERT_TRUE(graph.operation(OperationKind::Add{}, std::vector<ValueId>(20'000, head), {}));
  }
  ASSERT_TRUE(graph.set_outputs({head}));
  const std::string text = print(graph);
  std::ostringstream stream;
  print(stream, graph);
  EXPECT_EQ(text, stream.str());
  // Each operand prints as "%6000, " (7 characters), so 4 per operand is a safe lower bound.
  EXPECT_GT(text.size(), 3u * 20'000u * 4u);  // the wide operations are in it
  EXPECT_THAT(parse(text), IsOkAndHolds(graph));
}

TEST(GraphText, ParsesTheExampleFile) {
  // VORN_EXAMPLES_DIR must be defined at build time as a string literal.
  std::ifstream file(VORN_EXAMPLES_DIR "/formats/block.graph");
  ASSERT_TRUE(file) << "missing example";
  std::stringstream text;
  text << file.rdbuf();
  const auto graph = parse(text.str());
  ASSERT_TRUE(graph.has_value()) << graph.error();
  EXPECT_EQ(graph->outputs().size(), 1u);
  // Compares two expected values, so an error on either side shows up as inequality.
  EXPECT_EQ(parse(print(*graph)), graph);
}

}  // namespace
}  // namespace vorn_codegen::graph

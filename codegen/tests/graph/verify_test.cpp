// verify on graphs that the general `operation` makes: one malformed graph per kind of violation,
// the walk order that decides which violation comes first, and nesting deeper than any call stack.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/codegen/graph.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::graph {
namespace {

using vorn::testing::FailsWith;
using vorn::testing::IsOk;
using V = GraphViolation;

ValueId v(std::uint32_t n) { return ValueId{n}; }
OperationId op(std::uint32_t n) { return OperationId{n}; }

Operation gelu(std::uint32_t id, std::vector<ValueId> inputs, ValueId result) {
  return Operation{op(id), std::move(inputs), {result}, OperationKind::Gelu{}};
}

// A sound loop, appended by hand after the graph's "x" [2, 3] (value 0) and "w" [3, 4] (value 1):
// it carries x through a body that applies Gelu (operation 7) to its argument (value 10) and
// yields the result (value 11). As the graph's first operation it is operation 0, its result
// value 2. Each row of the tables below changes one thing.
struct Loop {
  std::uint32_t count = 2;
  std::size_t carried = 1;
  std::size_t invariant = 0;
  std::vector<ValueSequenceId> iterated;
  std::vector<ValueId> arguments{v(10)};
  std::vector<Operation> operations{gelu(7, {v(10)}, v(11))};
  std::vector<ValueId> yields{v(11)};
  ShapeMap shapes{{v(10), {2, 3}}, {v(11), {2, 3}}};
  std::vector<ValueId> inputs{v(0)};
  std::vector<TensorShape> results{{2, 3}};
};

// "x" [2, 3] (value 0), "w" [3, 4] (value 1) and the sequence "ws" of w alone (sequence 0).
ComputeGraph base() {
  ComputeGraph graph;
  EXPECT_THAT(graph.host_input("x", {2, 3}), IsOk());
  EXPECT_THAT(graph.parameter("w", {3, 4}), IsOk());
  EXPECT_THAT(graph.value_sequence("ws", {v(1)}), IsOk());
  return graph;
}

void append(ComputeGraph& graph, const Loop& loop) {
  Repeat record{loop.count, loop.carried, loop.invariant, loop.iterated,
                Region{loop.arguments, loop.operations, loop.yields, loop.shapes}};
  EXPECT_THAT(graph.operation(std::move(record), loop.inputs, loop.results), IsOk());
}

std::function<ComputeGraph()> changed_loop(std::function<void(Loop&)> change) {
  return [change] {
    ComputeGraph graph = base();
    Loop loop;
    change(loop);
    append(graph, loop);
    return graph;
  };
}

std::function<ComputeGraph()> one_operation(OperationKind kind, std::vector<ValueId> inputs,
                                            std::vector<TensorShape> results) {
  return [=] {
    ComputeGraph graph = base();
    EXPECT_THAT(graph.operation(kind, inputs, results), IsOk());
    return graph;
  };
}

struct Malformed {
  std::string name;
  std::function<ComputeGraph()> build;
  std::optional<GraphViolation> violation;  // none: the graph verifies
  std::string text;
};

void check(const Malformed& row) {
  SCOPED_TRACE(row.name);
  const ComputeGraph graph = row.build();
  const auto verified = verify(graph);
  if (!row.violation) {
    EXPECT_THAT(verified, IsOk());
    return;
  }
  ASSERT_THAT(verified, FailsWith(*row.violation));
  EXPECT_EQ(to_string(verified.error()), row.text);
}

TEST(Verify, ReportsEachKindOfViolationWithItsIdentifiersAndText) {
  const Malformed rows[] = {
      {"the sound loop", changed_loop([](Loop&) {}), std::nullopt, ""},
      {"the sound loop over a sequence", changed_loop([](Loop& l) {
         l.count = 1;
         l.iterated = {ValueSequenceId{0}};
         l.arguments.push_back(v(12));
         l.shapes.insert(v(12), {3, 4});
       }),
       std::nullopt, ""},
      {"an operand defined later in the body", changed_loop([](Loop& l) {
         l.operations = {gelu(7, {v(12)}, v(11)), gelu(8, {v(10)}, v(12))};
         l.shapes.insert(v(12), {2, 3});
       }),
       V::UndefinedOperand{op(7), v(12)}, "UndefinedOperand { operation: OperationId(7), value: ValueId(12) }"},
      {"an operation without a result", one_operation(OperationKind::Gelu{}, {v(0)}, {}), V::ResultCount{op(0), 1, 0},
       "ResultCount { operation: OperationId(0), expected: 1, actual: 0 }"},
      {"a body result without a shape", changed_loop([](Loop& l) { l.operations = {gelu(7, {v(10)}, v(13))}; }),
       V::MissingShape{op(7), v(13)}, "MissingShape { operation: OperationId(7), value: ValueId(13) }"},
      {"a body result that is the body's argument",
       changed_loop([](Loop& l) { l.operations = {gelu(7, {v(10)}, v(10))}; }), V::DuplicateValue{op(7), v(10)},
       "DuplicateValue { operation: OperationId(7), value: ValueId(10) }"},
      {"a product whose inner extents differ", one_operation(OperationKind::Gemm{}, {v(0), v(0)}, {{2, 3}}),
       V::InvalidShape{op(0), "GEMM inner dimensions do not match"},
       R"(InvalidShape { operation: OperationId(0), message: "GEMM inner dimensions do not match" })"},
      {"a result shape other than the inferred one", one_operation(OperationKind::Gemm{}, {v(0), v(1)}, {{2, 3}}),
       V::ResultShape{op(0), 0}, "ResultShape { operation: OperationId(0), index: 0 }"},
      {"a loop of no iterations", changed_loop([](Loop& l) { l.count = 0; }), V::EmptyRepeat{op(0)},
       "EmptyRepeat(OperationId(0))"},
      {"more carried values than operands", changed_loop([](Loop& l) { l.carried = 2; }),
       V::InputCounts{op(0), 2, 0, 1},
       "InputCounts { operation: OperationId(0), carried: 2, invariant: 0, inputs: 1 }"},
      // Counts are held at 4-byte alignment but keep their 64 bits: cut to 32, this one would be 0.
      {"an invariant count past 32 bits", changed_loop([](Loop& l) { l.invariant = std::size_t{1} << 32; }),
       V::InputCounts{op(0), 1, std::size_t{1} << 32, 1},
       "InputCounts { operation: OperationId(0), carried: 1, invariant: 4294967296, inputs: 1 }"},
      {"a yield too many", changed_loop([](Loop& l) { l.yields.push_back(v(11)); }), V::YieldCount{op(0), 1, 2},
       "YieldCount { operation: OperationId(0), expected: 1, actual: 2 }"},
      {"an argument too many", changed_loop([](Loop& l) {
         l.arguments.push_back(v(12));
         l.shapes.insert(v(12), {2, 3});
       }),
       V::ArgumentCount{op(0), 1, 2}, "ArgumentCount { operation: OperationId(0), expected: 1, actual: 2 }"},
      {"a sequence the graph does not hold", changed_loop([](Loop& l) {
         l.iterated = {ValueSequenceId{1}};
         l.arguments.push_back(v(12));
       }),
       V::UnknownSequence{op(0), ValueSequenceId{1}},
       "UnknownSequence { operation: OperationId(0), sequence: ValueSequenceId(1) }"},
      {"more iterations than entries", changed_loop([](Loop& l) {
         l.iterated = {ValueSequenceId{0}};
         l.arguments.push_back(v(12));
       }),
       V::ShortSequence{op(0), ValueSequenceId{0}, 1, 2},
       "ShortSequence { operation: OperationId(0), sequence: ValueSequenceId(0), available: 1, required: 2 }"},
      {"a sequence of values defined after the loop",
       [] {
         ComputeGraph graph = base();
         Loop loop;
         loop.count = 1;
         loop.iterated = {ValueSequenceId{1}};
         loop.arguments.push_back(v(12));
         loop.shapes.insert(v(12), {3, 4});
         append(graph, loop);
         // Inputs are defined throughout the top level; an operation's result only after it.
         EXPECT_THAT(graph.inferred_result(OperationKind::Gelu{}, {v(1)}), IsOk());  // value 3
         EXPECT_THAT(graph.value_sequence("late", {v(3)}), IsOk());
         return graph;
       },
       V::UndefinedEntry{op(0), ValueSequenceId{1}, v(3)},
       "UndefinedEntry { operation: OperationId(0), sequence: ValueSequenceId(1), value: ValueId(3) }"},
      {"an argument of another shape than its operand", changed_loop([](Loop& l) {
         l.shapes = {{v(10), {3, 2}}, {v(11), {3, 2}}};
       }),
       V::ArgumentShape{op(0), 0}, "ArgumentShape { operation: OperationId(0), index: 0 }"},
      {"an argument of another shape than its sequence's entries", changed_loop([](Loop& l) {
         l.count = 1;
         l.iterated = {ValueSequenceId{0}};
         l.arguments.push_back(v(12));
         l.shapes.insert(v(12), {4, 3});
       }),
       V::ArgumentShape{op(0), 1}, "ArgumentShape { operation: OperationId(0), index: 1 }"},
      {"a yield from outside the body", changed_loop([](Loop& l) { l.yields = {v(0)}; }),
       V::UndefinedYield{op(0), v(0)}, "UndefinedYield { operation: OperationId(0), value: ValueId(0) }"},
      {"a yield of another shape than its carried value", changed_loop([](Loop& l) {
         l.invariant = 1;
         l.inputs.push_back(v(1));
         l.arguments.push_back(v(12));
         l.shapes.insert(v(12), {3, 4});
         l.yields = {v(12)};
       }),
       V::YieldShape{op(0), 0}, "YieldShape { operation: OperationId(0), index: 0 }"},
      {"a shape for a value the body does not define", changed_loop([](Loop& l) { l.shapes.insert(v(20), {1}); }),
       V::StrayShape{op(0), v(20)}, "StrayShape { operation: OperationId(0), value: ValueId(20) }"},
  };
  for (const Malformed& row : rows) check(row);
  // set_outputs admits top-level values only, so no graph shows this one; its text still counts.
  EXPECT_EQ(to_string(GraphViolation{V::UndefinedOutput{v(4)}}), "UndefinedOutput(ValueId(4))");
}

// Graphs that break two invariants: the walk decides which is reported.
TEST(Verify, ReportsTheFirstViolationInWalkOrder) {
  const Malformed rows[] = {
      {"operands before the result count", changed_loop([](Loop& l) {
         l.operations = {Operation{op(7), {v(0)}, {}, OperationKind::Gelu{}}};
       }),
       V::UndefinedOperand{op(7), v(0)}, "UndefinedOperand { operation: OperationId(7), value: ValueId(0) }"},
      {"the loop's own results before its body", changed_loop([](Loop& l) {
         l.results = {{9}};
         l.yields = {v(0)};
       }),
       V::ResultShape{op(0), 0}, "ResultShape { operation: OperationId(0), index: 0 }"},
      {"the body's operations before its yields", changed_loop([](Loop& l) {
         l.operations = {gelu(7, {v(10)}, v(11))};
         l.shapes = {{v(10), {2, 3}}, {v(11), {9}}};
         l.yields = {v(0)};
       }),
       V::ResultShape{op(7), 0}, "ResultShape { operation: OperationId(7), index: 0 }"},
      {"the yields before the body's shape map", changed_loop([](Loop& l) {
         l.yields = {v(0)};
         l.shapes.insert(v(20), {1});
       }),
       V::UndefinedYield{op(0), v(0)}, "UndefinedYield { operation: OperationId(0), value: ValueId(0) }"},
      {"a body before the operations after its loop",
       [] {
         ComputeGraph graph = base();
         Loop loop;
         loop.yields = {v(0)};
         append(graph, loop);
         EXPECT_THAT(graph.operation(OperationKind::Gelu{}, {v(0)}, {}), IsOk());
         return graph;
       },
       V::UndefinedYield{op(0), v(0)}, "UndefinedYield { operation: OperationId(0), value: ValueId(0) }"},
      {"a nested body names its own loop", changed_loop([](Loop& l) {
         // The body carries its argument through an inner loop whose body yields nothing it defines.
         Region inner{{v(30)}, {}, {v(31)}, {{v(30), {2, 3}}}};
         l.operations = {Operation{op(8), {v(10)}, {v(11)}, Repeat{1, 1, 0, {}, std::move(inner)}}};
       }),
       V::UndefinedYield{op(8), v(31)}, "UndefinedYield { operation: OperationId(8), value: ValueId(31) }"},
      {"a nested loop cannot iterate top-level values", changed_loop([](Loop& l) {
         Region inner{{v(30), v(32)}, {}, {v(30)}, {{v(30), {2, 3}}, {v(32), {3, 4}}}};
         l.operations = {Operation{op(8), {v(10)}, {v(11)}, Repeat{1, 1, 0, {ValueSequenceId{0}}, std::move(inner)}}};
       }),
       V::UndefinedEntry{op(8), ValueSequenceId{0}, v(1)},
       "UndefinedEntry { operation: OperationId(8), sequence: ValueSequenceId(0), value: ValueId(1) }"},
  };
  for (const Malformed& row : rows) check(row);
}

// `depth` loops nested in one another, each carrying one [1] value (number 1 in every body, its
// inner loop's result 2: scopes never meet); the innermost body yields `innermost_yield`. Loop k
// from the inside is operation k; the outermost goes to the graph through `operation`.
ComputeGraph nested(std::uint32_t depth, ValueId innermost_yield) {
  Region body{{v(1)}, {}, {innermost_yield}, {{v(1), {1}}}};
  for (std::uint32_t level = 1; level < depth; ++level) {
    Operation inner{op(level), {v(1)}, {v(2)}, Repeat{1, 1, 0, {}, std::move(body)}};
    body = Region{{v(1)}, {}, {v(2)}, {{v(1), {1}}, {v(2), {1}}}};
    body.operations.push_back(std::move(inner));
  }
  ComputeGraph graph;
  EXPECT_THAT(graph.host_input("x", {1}), IsOk());
  EXPECT_THAT(graph.operation(Repeat{1, 1, 0, {}, std::move(body)}, {v(0)}, {{1}}), IsOk());
  return graph;
}

// The records are plain values whose destructors recurse once per level of nesting (about 1 KiB
// of stack a level in a build without optimisation), so a nest this deep is destroyed on a thread
// with room for that. verify itself runs on the test's own stack.
void destroy_on_a_large_stack(ComputeGraph graph) {
  constexpr std::size_t kStack = std::size_t{1} << 30;  // reserved, touched only as deep as needed
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStack), 0);
  auto* owned = new ComputeGraph(std::move(graph));
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* doomed) -> void* {
        delete static_cast<ComputeGraph*>(doomed);
        return nullptr;
      },
      owned);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(Verify, WalksNestingDeeperThanTheCallStackCouldHold) {
  // The innermost of 100,000 bodies yields a value it does not define: the walk gets there and
  // names that body's loop.
  ComputeGraph graph = nested(100'000, v(2));
  EXPECT_THAT(verify(graph), FailsWith(GraphViolation{V::UndefinedYield{op(1), v(2)}}));
  destroy_on_a_large_stack(std::move(graph));
}

}  // namespace
}  // namespace vorn_codegen::graph

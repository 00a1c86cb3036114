/*
 * Checks tensor shapes, identifiers and diagnostic text. Element counts are products of extents
 * that saturate at the 64-bit maximum, and shape equality depends on both rank and order.
 * Identifiers compare by their full unsigned 32-bit number. The text form of each identifier,
 * shape, input kind and graph error is pinned exactly.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "vorn/codegen/graph.hpp"

namespace vorn_codegen::graph {
namespace {

TEST(TensorShape, ElementsIsTheProductOfExtentsAndSaturatesInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kExtentMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    TensorShape shape;
    std::uint64_t elements;
  };
  // The empty shape counts 1 element. The maximum extent squared, 2^64 - 2^33 + 1, still fits in
  // 64 bits, but doubling it saturates. A zero extent gives 0 even after the product has already
  // overflowed.
  const Case cases[] = {
      {TensorShape{}, 1},
      {TensorShape{2, 0, 5}, 0},
      {TensorShape{16, 16}, 256},
      {TensorShape{2, 1, 32, 64}, 4096},
      {TensorShape{kExtentMax, kExtentMax}, std::uint64_t{kExtentMax} * kExtentMax},
      {TensorShape{kExtentMax, kExtentMax, 2}, kMax},
      {TensorShape{kExtentMax, kExtentMax, kExtentMax, 0}, 0},
  };
  for (const auto& c : cases) {
    // Labels a failing row with the shape's own text.
    SCOPED_TRACE(to_string(c.shape));
    EXPECT_EQ(c.shape.elements(), c.elements);
  }
}

TEST(TensorShape, EqualityComparesRankAndExtentsInOrder) {
  EXPECT_EQ((TensorShape{2, 3}), (TensorShape{2, 3}));
  EXPECT_NE((TensorShape{2, 3}), (TensorShape{3, 2}));
  // A trailing extent of 1 still counts, so the ranks differ.
  EXPECT_NE((TensorShape{2, 3}), (TensorShape{2, 3, 1}));
}

// Numbers that differ only in their high bits, or across the sign bit of a 32-bit integer, catch
// an identifier that compares a narrowed or signed copy of its number.
TEST(Identifiers, CompareAndOrderByTheirWholeUnsignedNumber) {
  const std::uint32_t numbers[] = {0, 1, 2, 10, 0x10000, 0x10001, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  // Tries all 81 ordered pairs, so each comparison is checked in both directions.
  for (const std::uint32_t a : numbers) {
    for (const std::uint32_t b : numbers) {
      SCOPED_TRACE(std::to_string(a) + " against " + std::to_string(b));
      EXPECT_EQ(ValueId{a} == ValueId{b}, a == b);
      EXPECT_EQ(ValueId{a} < ValueId{b}, a < b);
      EXPECT_EQ(OperationId{a} == OperationId{b}, a == b);
      EXPECT_EQ(ValueSequenceId{a} == ValueSequenceId{b}, a == b);
    }
  }
  // index returns the stored number unchanged, including the largest one.
  EXPECT_EQ(ValueSequenceId{5}.index(), 5u);
  EXPECT_EQ(ValueSequenceId{0xFFFFFFFF}.index(), 0xFFFFFFFFu);
}

// Bare names for field-less kinds, Name(value) for a single field, and Name { field: value } for
// several. Messages are quoted.
TEST(TextForms, MatchTheDiagnosticFormat) {
  EXPECT_EQ(to_string(ValueId{7}), "ValueId(7)");
  EXPECT_EQ(to_string(OperationId{0}), "OperationId(0)");
  EXPECT_EQ(to_string(ValueSequenceId{3}), "ValueSequenceId(3)");
  EXPECT_EQ(to_string(TensorShape{2, 3, 32, 16}), "TensorShape([2, 3, 32, 16])");
  EXPECT_EQ(to_string(TensorShape{}), "TensorShape([])");
  EXPECT_EQ(to_string(GraphInputKind::Host), "Host");
  EXPECT_EQ(to_string(GraphInputKind::Parameter), "Parameter");
  EXPECT_EQ(to_string(GraphError::EmptyName{}), "EmptyName");
  EXPECT_EQ(to_string(GraphError::EmptyRepeat{}), "EmptyRepeat");
  EXPECT_EQ(to_string(GraphError::UnknownValue{ValueId{7}}), "UnknownValue(ValueId(7))");
  EXPECT_EQ(to_string(GraphError::UnknownSequence{ValueSequenceId{1}}), "UnknownSequence(ValueSequenceId(1))");
  EXPECT_EQ(to_string(GraphError::ShortSequence{ValueSequenceId{0}, 1, 2}),
            "ShortSequence { sequence: ValueSequenceId(0), available: 1, required: 2 }");
  EXPECT_EQ(to_string(GraphError::YieldArity{1, 0}), "YieldArity { expected: 1, actual: 0 }");
  EXPECT_EQ(to_string(GraphError::InvalidShape{"GEMM inner dimensions do not match"}),
            R"(InvalidShape("GEMM inner dimensions do not match"))");
  EXPECT_EQ(to_string(GraphError::SequenceShape{2}), "SequenceShape { entry: 2 }");
  EXPECT_EQ(to_string(GraphError::YieldShape{0}), "YieldShape { index: 0 }");
}

}  // namespace
}  // namespace vorn_codegen::graph

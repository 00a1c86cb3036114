/*
 * Tests lower, which turns a ComputeGraph, a LoweringConfig and a CostModel into a MidGraph of
 * values, operations, outputs and an estimated cost. Small graph builders feed table-driven cases
 * that check several things: the plan chosen for each operation, the casts and rearrangements
 * placed before kernels, and the order in which errors are detected. They also check that huge
 * costs saturate, that detail::lower enforces its value limit, that results match across threads,
 * and that operations with the same kind and types are priced once. Text tests fix the printed
 * form of a MidGraph.
 */
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builders.hpp"
#include "lowering.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::mid {
namespace {

using graph::ComputeGraph;
using graph::OperationKind;
using graph::ValueId;
using testing::cast;
using testing::f16;
using testing::f32;
using testing::ids;
using testing::operation;
using testing::rearrange;
using testing::value;
using vorn::testing::FailsWith;
using vorn::testing::IsOk;

// A row-major layout sharded by rows over 4 tiles, the default layout of the inputs in these
// tests.
const Layout kRows = row_major(Sharding::Rows, 4);

// An addition of two 8x8 host inputs, "a" and "b".
ComputeGraph addition() {
  ComputeGraph graph;
  const ValueId a = *graph.host_input("a", {8, 8});
  const ValueId b = *graph.host_input("b", {8, 8});
  const ValueId sum = *graph.add(a, b);
  EXPECT_THAT(graph.set_outputs({sum}), IsOk());
  return graph;
}

// A 32x64 host input "x" times a 64xN parameter "w".
ComputeGraph product(std::uint32_t columns = 16) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {32, 64});
  const ValueId w = *graph.parameter("w", {64, columns});
  const ValueId y = *graph.gemm(x, w);
  EXPECT_THAT(graph.set_outputs({y}), IsOk());
  return graph;
}

// Gives ValueId 0 the first format and ValueId 1 the second. In addition and product, these are
// the two inputs in the order they were created.
LoweringConfig both(const TensorFormat& first, const TensorFormat& second) {
  return LoweringConfig{4}.with_input(ValueId{0}, first).with_input(ValueId{1}, second);
}

TEST(Lower, MixedPrecisionAdditionTiesToTheSmallerFormat) {
  const auto lowered = lower(addition(), both(f16(kRows), f32(kRows)), ToyCostModel{});
  ASSERT_THAT(lowered, IsOk());
  // b's F32 value %1 is cast to F16 as %2 at a cost of 24, then Add reads %0 and %2 at a cost of
  // 4, for a total of 28. The last argument of value is the graph ValueId the mid value comes
  // from, as MidGraphText shows.
  const MidGraph expected{
      {{"a", graph::GraphInputKind::Host, MidValueId{0}}, {"b", graph::GraphInputKind::Host, MidValueId{1}}},
      {value(0, {8, 8}, f16(kRows), 0), value(1, {8, 8}, f32(kRows), 1), value(2, {8, 8}, f16(kRows), 1),
       value(3, {8, 8}, f16(kRows), 2)},
      {cast(0, 1, 2, Precision::F32{}, Precision::F16{}, 24),
       operation(0, {0, 2}, {3}, MidKernel{MidKernel::Add{}}, 4)},
      ids({3}),
      28};
  EXPECT_EQ(*lowered, expected);
}

TEST(Lower, MatrixProductTakesTheCheaperF16PlanAndRearrangesBothOperands) {
  const auto lowered = lower(product(), both(f16(kRows), f16(kRows)), ToyCostModel{});
  ASSERT_THAT(lowered, IsOk());
  // x is rearranged from kRows to amp_left(16, 4) and w to amp_right(16, 4), at 512 each. The F16
  // gemm then writes an amp_output(4) result at 1024, for a total of 512 + 512 + 1024 = 2048.
  const MidGraph expected{
      {{"x", graph::GraphInputKind::Host, MidValueId{0}}, {"w", graph::GraphInputKind::Parameter, MidValueId{1}}},
      {value(0, {32, 64}, f16(kRows), 0), value(1, {64, 16}, f16(kRows), 1),
       value(2, {32, 64}, f16(amp_left(16, 4)), 0), value(3, {64, 16}, f16(amp_right(16, 4)), 1),
       value(4, {32, 16}, f16(amp_output(4)), 2)},
      {rearrange(0, 0, 2, kRows, amp_left(16, 4), 512), rearrange(0, 1, 3, kRows, amp_right(16, 4), 512),
       operation(0, {2, 3}, {4}, testing::kGemmF16, 1024)},
      ids({4}),
      2048};
  EXPECT_EQ(*lowered, expected);
}

// One product lowering: the gemm precisions offered, the format given to both inputs, the expected
// total cost and the final kernel. columns sets the width of w.
struct PlanChoiceCase {
  std::string name;
  std::vector<Precision> precisions;
  TensorFormat inputs;
  std::uint64_t cost;
  MidKernel kernel;
  std::uint32_t columns = 16;
};

TEST(Lower, PricesConversionsAndKernelTogether) {
  // In the last row w is one column wide and the operands are already F32 amp_left(8, 4). The F32
  // plan wins there even though F16 is listed first, so the order of the list does not override
  // cost.
  const PlanChoiceCase cases[] = {
      {"F16 plan alone", {Precision::F16{}}, f16(kRows), 2048, testing::kGemmF16},
      {"F32 plan alone: casts, rearrangements and a slower kernel",
       {Precision::F32{}},
       f16(kRows),
       7296,
       testing::kGemmF32},
      {"F32 inputs still favour F16",
       {Precision::F32{}, Precision::F16{}},
       f32(kRows),
       768 + 384 + 2048,
       testing::kGemmF16},
      {"F32 operands in place beat casting a narrow product",
       {Precision::F16{}, Precision::F32{}},
       f32(amp_left(8, 4)),
       64 + 256,
       testing::kGemmF32,
       1},
  };
  // Every row lowers a fresh product graph, with both inputs in the row's format.
  for (const auto& [name, precisions, inputs, cost, kernel, columns] : cases) {
    SCOPED_TRACE(name);
    LoweringConfig config = both(inputs, inputs);
    config.gemm_precisions = precisions;
    const auto lowered = lower(product(columns), config, ToyCostModel{});
    ASSERT_THAT(lowered, IsOk());
    EXPECT_EQ(lowered->estimated_cost, cost);
    EXPECT_EQ(lowered->operations.back().kind, MidOperationKind{kernel});
  }
}

// The graph is held as a function, so each case builds its own graph when it runs.
struct FailureCase {
  std::string name;
  std::function<ComputeGraph()> graph;
  LoweringConfig config;
  LoweringError error;
};

// Makes host input a, of shape 32x64 and ValueId 0, followed by one operation added through the
// general operation call. The operand list and result shapes are passed exactly as given, so their
// counts can be odd.
ComputeGraph with_operation(OperationKind kind, std::vector<ValueId> inputs, std::vector<graph::TensorShape> shapes) {
  ComputeGraph graph;
  EXPECT_THAT(graph.host_input("a", {32, 64}), IsOk());
  EXPECT_THAT(graph.operation(std::move(kind), inputs, shapes), IsOk());
  return graph;
}

TEST(Lower, ReportsTheFirstErrorInDetectionOrder) {
  LoweringConfig f8_only = both(f16(kRows), f16(kRows));
  // Only F8F143 precisions are offered, and both yield no plan for the product.
  f8_only.gemm_precisions = {Precision::F8F143{1}, Precision::F8F143{-1}};
  // The rows fix the detection order. A tile count of 0 is reported before any missing input
  // format, and missing formats are reported in input order. Per-operation errors come next. An
  // output that no lowered value stands for is reported last, as UnknownValue.
  const FailureCase cases[] = {
      {"tile count 0 before missing inputs", [] { return product(); }, LoweringConfig{0},
       LoweringError::EmptyTileGroup{}},
      {"first input without a format", [] { return product(); }, LoweringConfig{4},
       LoweringError::MissingInputType{ValueId{0}}},
      {"second input without a format", [] { return product(); }, LoweringConfig{4}.with_input(ValueId{0}, f16(kRows)),
       LoweringError::MissingInputType{ValueId{1}}},
      {"only F8F143 products", [] { return product(); }, f8_only, LoweringError::NoCandidate{graph::OperationId{0}}},
      {"gelu without an operand", [] { return with_operation(OperationKind::Gelu{}, {}, {{4}}); },
       both(f16(kRows), f16(kRows)), LoweringError::NoCandidate{graph::OperationId{0}}},
      {"add without operands", [] { return with_operation(OperationKind::Add{}, {}, {{4}}); },
       both(f16(kRows), f16(kRows)), LoweringError::NoCandidate{graph::OperationId{0}}},
      {"gemm without results",
       [] {
         // The gemm has two operands but no result shapes, which is reported as malformed rather
         // than as having no candidate.
         return with_operation(OperationKind::Gemm{}, {ValueId{0}, ValueId{0}}, {});
       },
       both(f16(kRows), f16(kRows)), LoweringError::MalformedOperation{graph::OperationId{0}}},
      {"output that is a second result",
       [] {
         // The Gelu is declared with two results, ValueIds 1 and 2. Only the first is lowered, so
         // the output ValueId 2 has no mid value.
         ComputeGraph graph = with_operation(OperationKind::Gelu{}, {ValueId{0}}, {{32, 64}, {32, 64}});
         EXPECT_THAT(graph.set_outputs({ValueId{1}, ValueId{2}}), IsOk());
         return graph;
       },
       both(f16(kRows), f16(kRows)), LoweringError::UnknownValue{ValueId{2}}},
  };
  for (const auto& [name, graph, config, error] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THAT(lower(graph(), config, ToyCostModel{}), FailsWith(error));
  }
}

// Matrix products appended through the general `operation` with odd operand counts: operands are
// paired with the plan's formats, the extra ones ignored, the missing ones not invented.
struct OddProductCase {
  std::string name;
  std::vector<ValueId> inputs;
  // The expected operand list of the final kernel, in MidValueIds. Only its first entry is
  // compared.
  std::vector<std::vector<MidValueId>> kernel_inputs;
  std::uint64_t cost;
};

TEST(Lower, MatrixProductWithOddOperandCountsIsPricedOnTheOperandsItHas) {
  // Costs are written as the sums the model produces for each case. With three operands, the
  // kernel reads only two values.
  const OddProductCase cases[] = {
      {"no operand: k counts as 1", {}, {ids({})}, 16},
      {"one operand", {ValueId{0}}, {ids({1})}, 512 + 1024},
      {"three operands: the third is not used", {ValueId{0}, ValueId{0}, ValueId{0}}, {ids({1, 2})}, 512 + 1024 + 1024},
  };
  for (const auto& [name, inputs, kernel_inputs, cost] : cases) {
    SCOPED_TRACE(name);
    // The result shape is given directly as 32x16 rather than inferred from the operands.
    const auto lowered = lower(with_operation(OperationKind::Gemm{}, inputs, {{32, 16}}),
                               LoweringConfig{4}.with_input(ValueId{0}, f16(kRows)), ToyCostModel{});
    ASSERT_THAT(lowered, IsOk());
    EXPECT_EQ(lowered->estimated_cost, cost);
    EXPECT_EQ(lowered->operations.back().inputs, kernel_inputs.front());
  }
}

TEST(Lower, GeluKeepsItsOperandsFormatAndOnlyTheFirstResultIsLowered) {
  // The Gelu declares results of [32, 64] and [1], and its operand has the unusual format F32
  // amp_right(3, 9).
  const auto lowered = lower(with_operation(OperationKind::Gelu{}, {ValueId{0}}, {{32, 64}, {1}}),
                             LoweringConfig{4}.with_input(ValueId{0}, f32(amp_right(3, 9))), ToyCostModel{});
  ASSERT_THAT(lowered, IsOk());
  // One operation writes %1 from %0, with no cast or rearrangement, because Gelu takes its
  // operand's format unchanged.
  EXPECT_EQ(lowered->operations, (std::vector{operation(0, {0}, {1}, MidKernel{MidKernel::Gelu{}}, 768)}));
  EXPECT_EQ(lowered->values.back(), value(1, {32, 64}, f32(amp_right(3, 9)), 1));
}

TEST(Lower, GraphWithoutOperationsMapsOutputsToInputs) {
  ComputeGraph graph;
  const ValueId a = *graph.host_input("a", {2});
  const ValueId b = *graph.parameter("b", {});
  ASSERT_THAT(graph.set_outputs({b, a, b}), IsOk());
  // The format given for ValueId 9, which the graph does not have, is accepted without error.
  const auto lowered =
      lower(graph, both(f16(kRows), f32(amp_output(4))).with_input(ValueId{9}, f16(kRows)), ToyCostModel{});
  ASSERT_THAT(lowered, IsOk());
  // Parameter b has an empty shape and still becomes a value.
  EXPECT_EQ(lowered->values, (std::vector{value(0, {2}, f16(kRows), 0), value(1, {}, f32(amp_output(4)), 1)}));
  EXPECT_TRUE(lowered->operations.empty());
  // Outputs b, a, b map to %1, %0, %1, so repeats and reordering are kept.
  EXPECT_EQ(lowered->outputs, ids({1, 0, 1}));
  EXPECT_EQ(lowered->estimated_cost, 0u);
}

// Every estimate the largest cost: sums saturate, and the tie goes to the first candidate.
TEST(Lower, HugeCostsSaturateInsteadOfWrapping) {
  // The inputs are F32, so the F16 kernel needs casts as well as rearrangements.
  const auto lowered = lower(product(), both(f32(kRows), f32(kRows)), testing::MaxCostModel{});
  ASSERT_THAT(lowered, IsOk());
  EXPECT_EQ(lowered->operations.size(), 5u);  // two casts, two rearrangements, the kernel
  EXPECT_EQ(lowered->operations.back().kind, MidOperationKind{testing::kGemmF16});
  // Five steps each priced at kMax add up to exactly kMax rather than a wrapped value.
  EXPECT_EQ(lowered->estimated_cost, testing::MaxCostModel::kMax);
}

TEST(Lower, ReportsRunningOutOfValueIdentifiers) {
  const LoweringConfig config = both(f16(kRows), f32(kRows));
  // The last argument caps the number of mid values. The addition makes four (%0 to %3), so a cap
  // of 3 fails and 4 succeeds.
  EXPECT_THAT(detail::lower(addition(), config, ToyCostModel{}, 3), FailsWith(LoweringError::TooManyValues{}));
  EXPECT_THAT(detail::lower(addition(), config, ToyCostModel{}, 4), IsOk());

  // The gelu passes a limit of one value; the addition after it has no plan. The limit comes
  // first, at the top level and in a loop body alike.
  ComputeGraph top = with_operation(OperationKind::Gelu{}, {ValueId{0}}, {{32, 64}});
  // This add has no operands and becomes OperationId 1.
  ASSERT_THAT(top.operation(OperationKind::Add{}, {}, {{4}}), IsOk());
  ComputeGraph nested;
  const ValueId x = *nested.host_input("x", {32, 64});
  // nested places the same pair of operations inside a repeat body that runs once, carrying x: an
  // inferred add, then an add without operands.
  ASSERT_THAT(
      nested.repeat(
          1, {x}, {}, {},
          [](graph::RegionBuilder& body,
             const graph::RepeatArguments& arguments) -> std::expected<std::vector<ValueId>, graph::GraphError> {
            const ValueId y = *body.inferred_result(OperationKind::Add{}, {arguments.carried[0], arguments.carried[0]});
            if (auto none = body.operation(OperationKind::Add{}, {}, {{4}}); !none) {
              return std::unexpected(none.error());
            }
            return std::vector{y};
          }),
      IsOk());
  // A cap of 1 is exceeded before the operand-less add is reached. With 100, that add's
  // NoCandidate error comes through, both at the top level and in the loop body.
  for (const ComputeGraph* graph : {&top, &nested}) {
    EXPECT_THAT(detail::lower(*graph, both(f16(kRows), f16(kRows)), ToyCostModel{}, 1),
                FailsWith(LoweringError::TooManyValues{}));
    EXPECT_THAT(detail::lower(*graph, both(f16(kRows), f16(kRows)), ToyCostModel{}, 100),
                FailsWith(LoweringError::NoCandidate{graph::OperationId{1}}));
  }
}

TEST(Lower, IsDeterministicAcrossRunsAndThreads) {
  const ComputeGraph graph = product();
  // x is given F32 kRows and w is given F16 amp_right(16, 4), so both operands need conversion.
  const LoweringConfig config = both(f32(kRows), f16(amp_right(16, 4)));
  const ToyCostModel model;
  const auto reference = lower(graph, config, model);
  ASSERT_THAT(reference, IsOk());
  // Both slots start as an error, so a thread that never assigned its slot fails the comparison.
  std::expected<MidGraph, LoweringError> first = std::unexpected(LoweringError::EmptyTileGroup{});
  std::expected<MidGraph, LoweringError> second = first;
  // Both threads read the same graph, config and const model at the same time.
  std::thread one([&] { first = lower(graph, config, model); });
  std::thread two([&] { second = lower(graph, config, model); });
  one.join();
  two.join();
  EXPECT_EQ(first, reference);
  EXPECT_EQ(second, reference);
}

// Prices as ToyCostModel does and counts the calls it answers.
struct CountingModel final : CostModel {
  // Mutable so that the const overrides can count their calls.
  mutable std::size_t calls = 0;
  ToyCostModel toy;
  std::uint64_t kernel_cost(const MidKernel& kernel, std::span<const TensorType> inputs,
                            const TensorType& output) const override {
    ++calls;
    return toy.kernel_cost(kernel, inputs, output);
  }
  std::uint64_t cast_cost(const graph::TensorShape& shape, const Precision& from, const Precision& to) const override {
    ++calls;
    return toy.cast_cost(shape, from, to);
  }
  std::uint64_t rearrange_cost(const graph::TensorShape& shape, const Precision& precision, const Layout& from,
                               const Layout& to) const override {
    ++calls;
    return toy.rearrange_cost(shape, precision, from, to);
  }
};

// An 8x16 host input "x" through a gemm with a 16x16 parameter "w", an add of a [16] parameter
// "b" and a Gelu, `rounds` times.
ComputeGraph chain(std::size_t rounds) {
  ComputeGraph graph;
  ValueId head = *graph.host_input("x", {8, 16});
  const ValueId w = *graph.parameter("w", {16, 16});
  const ValueId b = *graph.parameter("b", {16});
  for (std::size_t round = 0; round < rounds; ++round) {
    // Each round adds three operations (gemm, add and Gelu), so ten rounds give 30 decisions.
    head = *graph.inferred_result(OperationKind::Gelu{}, {*graph.add(*graph.gemm(head, w), b)});
  }
  EXPECT_THAT(graph.set_outputs({head}), IsOk());
  return graph;
}

TEST(Lower, PricesAnOperationWhoseKindAndTypesRecurOnlyOnce) {
  // From the second round on, each operation sees the types its counterpart of the round before saw.
  const LoweringConfig config = LoweringConfig{4}
                                    .with_input(ValueId{0}, f16(kRows))
                                    .with_input(ValueId{1}, f32(kRows))
                                    .with_input(ValueId{2}, f16(amp_output(4)));
  const CountingModel two_rounds;
  const CountingModel ten_rounds;
  ASSERT_THAT(lower(chain(2), config, two_rounds), IsOk());
  const auto lowered = lower(chain(10), config, ten_rounds);
  ASSERT_THAT(lowered, IsOk());
  EXPECT_GT(two_rounds.calls, 0u);
  // Ten rounds cost as many model calls as two, so the operations of rounds three to ten are
  // served without asking the model again.
  EXPECT_EQ(ten_rounds.calls, two_rounds.calls);
  // The explained lowering prices every operation, and returns the same graph.
  DecisionLog log;
  EXPECT_EQ(lower(chain(10), config, ToyCostModel{}, log), lowered);
  // The logging path still records a decision for each of the 30 operations, even though their
  // prices were reused.
  EXPECT_EQ(log.decisions.size(), 30u);
}

struct NearTypeCase {
  std::string name;
  std::vector<std::uint32_t> shape;           // of the second pair of operands; the first pair is 8x8
  Layout layout;                              // of both operands of the second pair; the first pair's is kRows
  Precision narrow;                           // of the second pair's left operand
  Precision first_narrow = Precision::F16{};  // of the first pair's left operand
};

TEST(Lower, OperationsWhoseTypesDifferInOneFieldAreDecidedApart) {
  // Two additions, of a (narrow) with b (F32) and of c (narrow) with d (F32). Converting either
  // operand costs the same, so each takes its narrower operand's format: a decision of the first
  // taken for the second would convert c into the first pair's format.
  const NearTypeCase cases[] = {
      {"another extent", {8, 16}, kRows, Precision::F16{}},
      {"another F8F143 scale", {8, 8}, kRows, Precision::F8F143{2}, Precision::F8F143{1}},
      {"another alignment",
       {8, 8},
       Layout{ElementOrder::RowMajor{}, Sharding::Rows, 4, Storage::Contiguous{}, 16},
       Precision::F16{}},
      {"interleaved storage",
       {8, 8},
       Layout{ElementOrder::RowMajor{}, Sharding::Rows, 4, Storage::Interleaved{64}, 8},
       Precision::F16{}},
      {"another tile count", {8, 8}, row_major(Sharding::Rows, 2), Precision::F16{}},
      {"another sharding", {8, 8}, row_major(Sharding::Columns, 4), Precision::F16{}},
  };
  for (const auto& [name, shape, layout, narrow, first_narrow] : cases) {
    SCOPED_TRACE(name);
    ComputeGraph graph;
    const ValueId a = *graph.host_input("a", {8, 8});
    const ValueId b = *graph.host_input("b", {8, 8});
    const ValueId c = *graph.host_input("c", shape);
    const ValueId d = *graph.host_input("d", shape);
    const ValueId first = *graph.add(a, b);
    const ValueId second = *graph.add(c, d);
    ASSERT_THAT(graph.set_outputs({first, second}), IsOk());
    const LoweringConfig config = LoweringConfig{4}
                                      .with_input(a, TensorFormat{first_narrow, kRows})
                                      .with_input(b, f32(kRows))
                                      .with_input(c, TensorFormat{narrow, layout})
                                      .with_input(d, f32(layout));
    const auto lowered = lower(graph, config, ToyCostModel{});
    ASSERT_THAT(lowered, IsOk());
    // The last value is the second addition's result, and it must keep c's own format field for
    // field.
    EXPECT_EQ(lowered->values.back().tensor_type,
              (TensorType{graph::TensorShape{shape}, TensorFormat{narrow, layout}}));
    DecisionLog log;
    // The logging lowering must produce the same graph for these near-identical types.
    EXPECT_EQ(lower(graph, config, ToyCostModel{}, log), lowered);
  }
}

TEST(MidGraphText, ListsValuesOperationsAndCosts) {
  const auto lowered = lower(addition(), both(f16(kRows), f32(kRows)), ToyCostModel{});
  ASSERT_THAT(lowered, IsOk());
  // %2 is b cast to F16. Each operation prints its cost and the graph operation it serves, and
  // each value prints the ValueId it comes from.
  EXPECT_EQ(to_string(*lowered),
            "MidGraph (estimated cost 28)\n"
            "inputs: \"a\" Host %0, \"b\" Host %1\n"
            "values:\n"
            "  %0 [8, 8] F16 row_major(Rows, 4) of ValueId(0)\n"
            "  %1 [8, 8] F32 row_major(Rows, 4) of ValueId(1)\n"
            "  %2 [8, 8] F16 row_major(Rows, 4) of ValueId(1)\n"
            "  %3 [8, 8] F16 row_major(Rows, 4) of ValueId(2)\n"
            "operations:\n"
            "  %2 = CastPrecision F32 -> F16 (%1)  cost 24  for OperationId(0)\n"
            "  %3 = Add (%0, %2)  cost 4  for OperationId(0)\n"
            "outputs: %3\n");
}

TEST(MidGraphText, SpellsOutLayoutsThatNoConstructorMakes) {
  // An alignment of 64 gives a layout that no builder produces, so it prints in full Layout { ...
  // } form instead of as a builder call. No outputs are set, so the outputs line is empty.
  Layout realigned = amp_right(16, 4);
  realigned.alignment = 64;
  ComputeGraph graph;
  ASSERT_THAT(graph.host_input("a", {2}), IsOk());
  const auto lowered = lower(graph, LoweringConfig{4}.with_input(ValueId{0}, f16(realigned)), ToyCostModel{});
  ASSERT_THAT(lowered, IsOk());
  EXPECT_EQ(to_string(*lowered),
            "MidGraph (estimated cost 0)\n"
            "inputs: \"a\" Host %0\n"
            "values:\n"
            "  %0 [2] F16 Layout { order: Amp(Right { inner: 16, columns: 16 }), sharding: Columns, tile_count: 4, "
            "storage: Interleaved { grain_bytes: 8 }, alignment: 64 } of ValueId(0)\n"
            "operations:\n"
            "outputs: \n");
}

}  // namespace
}  // namespace vorn_codegen::mid

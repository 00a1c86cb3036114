// verify on the demonstration loop's lowering, broken in one place per row. Its lowering:
//   $3 = CastPrecision F32 -> F16 ($2)                                operation 0
//   $10 = Repeat x2 carried 1 invariant 0 iterating [$1, $3] ($0)     operation 1, cost 768
//     body ($4, $5), cost 384
//       $6 = Rearrange row_major -> amp_left ($4)                     operation 2
//       $7 = Rearrange row_major -> amp_right ($5)                    operation 3
//       $8 = Gemm(F16, acc F32) ($6, $7)                              operation 4
//       $9 = Rearrange amp_output -> row_major ($8)                   operation 5
//     yield ($9)
//   outputs ($10), cost 864
#include <cstdint>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sample_graphs.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::mid {
namespace {

using vorn::testing::IsOk;

MidGraph demo_loop() {
  const vorn::samples::Sample sample = vorn::samples::demo_loop();
  return *lower(sample.graph, sample.config, ToyCostModel{});
}

MidRepeat& loop_of(MidGraph& graph) { return std::get<MidRepeat>(graph.operations[1].kind.alternative); }
MidOperation& body_operation(MidGraph& graph, std::size_t index) { return loop_of(graph).body->operations[index]; }

TEST(VerifyMid, TheSampleLoweringsVerify) {
  for (const auto& sample :
       {vorn::samples::typical_product(), vorn::samples::demo_loop(), vorn::samples::transformer_block()}) {
    EXPECT_THAT(verify(*lower(sample.graph, sample.config, ToyCostModel{})), IsOk());
  }
}

TEST(VerifyMid, ReportsTheFirstViolation) {
  const MidValueId v0{0}, v1{1}, v2{2}, v3{3}, v4{4}, v6{6}, v7{7}, v8{8}, v9{9};
  const TensorFormat f16_rows{Precision::F16{}, row_major(Sharding::Rows, 4)};
  struct Row {
    std::string name;
    std::function<void(MidGraph&)> breaks;
    std::string expected;
  };
  const Row rows[] = {
      {"a value out of place", [](MidGraph& g) { g.values[4].id = MidValueId{5}; },
       "ValueNumber { index: 4, id: MidValueId(5) }"},
      {"two inputs, one value", [&](MidGraph& g) { g.inputs[1].value = v0; }, "InputValue(MidValueId(0))"},
      {"an operand outside the table", [](MidGraph& g) { g.operations[0].inputs = {MidValueId{99}}; },
       "UnknownValue { operation: 0, value: MidValueId(99) }"},
      {"an operand used before it is defined", [&](MidGraph& g) { g.operations[0].inputs = {v3}; },
       "UndefinedOperand { operation: 0, value: MidValueId(3) }"},
      {"an outer value used in the body", [&](MidGraph& g) { body_operation(g, 0).inputs = {v0}; },
       "OutOfScope { operation: 2, value: MidValueId(0) }"},
      {"a body value used after the loop", [&](MidGraph& g) { g.outputs = {v9}; }, "UndefinedOutput(MidValueId(9))"},
      {"a value defined twice", [&](MidGraph& g) { body_operation(g, 0).results = {v3}; },
       "DuplicateValue { operation: 2, value: MidValueId(3) }"},
      {"a kernel missing an operand", [&](MidGraph& g) { body_operation(g, 2).inputs = {v6}; },
       "InputCount { operation: 4, expected: 2, actual: 1 }"},
      {"a conversion with two results",
       [&](MidGraph& g) {
         g.operations[0].results = {v3, v4};
       },
       "ResultCount { operation: 0, expected: 1, actual: 2 }"},
      {"a kernel no plan chooses",
       [](MidGraph& g) {
         body_operation(g, 2).kind = MidKernel{MidKernel::Gemm{Precision::F8F143{}, AccumulationPrecision::F32}};
       },
       "NoPlan(4)"},
      {"operands swapped",
       [&](MidGraph& g) {
         body_operation(g, 2).inputs = {v7, v6};
       },
       "KernelOperand { operation: 4, index: 0 }"},
      {"a result in the wrong format", [&](MidGraph& g) { g.values[8].tensor_type.format = f16_rows; },
       "KernelResult(4)"},
      {"a cast from the wrong precision",
       [](MidGraph& g) {
         g.operations[0].kind = MidOperationKind::CastPrecision{Precision::F16{}, Precision::F16{}};
       },
       "ConversionType(0)"},
      {"a loop of count 0", [](MidGraph& g) { loop_of(g).count = 0; }, "EmptyRepeat(1)"},
      {"an invariant that is not there", [](MidGraph& g) { loop_of(g).invariant_inputs = 1; },
       "InputCounts { operation: 1, carried: 1, invariant: 1, inputs: 1 }"},
      {"a missing body argument", [&](MidGraph& g) { loop_of(g).body->arguments = {v4}; },
       "ArgumentCount { operation: 1, expected: 2, actual: 1 }"},
      {"a missing yield", [](MidGraph& g) { loop_of(g).body->yields = {}; },
       "YieldCount { operation: 1, expected: 1, actual: 0 }"},
      {"a sequence shorter than the count", [&](MidGraph& g) { loop_of(g).iterated_inputs = {{v1}}; },
       "ShortSequence { operation: 1, sequence: 0, available: 1, required: 2 }"},
      {"an element not yet converted",
       [&](MidGraph& g) {
         loop_of(g).iterated_inputs = {{v1, v2}};
       },
       "IteratedType { operation: 1, sequence: 0, index: 1 }"},
      {"a result of another type", [](MidGraph& g) { g.values[10].tensor_type.format.precision = Precision::F32{}; },
       "ResultType { operation: 1, index: 0 }"},
      {"an argument of another type",
       [&](MidGraph& g) {
         loop_of(g).body->arguments = {v4, v6};
       },
       "ArgumentType { operation: 1, index: 1 }"},
      {"a yield from outside", [&](MidGraph& g) { loop_of(g).body->yields = {v0}; },
       "UndefinedYield { operation: 1, value: MidValueId(0) }"},
      {"a yield not converted back", [&](MidGraph& g) { loop_of(g).body->yields = {v8}; },
       "YieldType { operation: 1, index: 0 }"},
      {"a body cost off by one", [](MidGraph& g) { loop_of(g).body->estimated_cost = 383; },
       "RegionCost { operation: 1, expected: 384, actual: 383 }"},
      {"a loop cost off by one", [](MidGraph& g) { g.operations[1].estimated_cost = 767; },
       "RepeatCost { operation: 1, expected: 768, actual: 767 }"},
      {"a graph cost off by one", [](MidGraph& g) { g.estimated_cost = 863; },
       "GraphCost { expected: 864, actual: 863 }"},
  };
  const MidGraph lowered = demo_loop();
  ASSERT_THAT(verify(lowered), IsOk());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MidGraph broken = lowered;
    row.breaks(broken);
    const auto verdict = verify(broken);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(to_string(verdict.error()), row.expected);
  }
}

// The value table is checked chunk by chunk: a value out of place is reported at its own index
// in any chunk, the first chunk's first and last included.
TEST(VerifyMid, ValueOutOfPlaceInAnyChunk) {
  const TensorType type{graph::TensorShape{2, 2}, {Precision::F16{}, row_major(Sharding::Rows, 4)}};
  MidGraph numbered;
  // Appended one by one, so that the table has chunks of 4, 8, 16, ... values.
  for (std::uint32_t i = 0; i < 200; ++i) numbered.values.push_back(MidValue{MidValueId{i}, type, graph::ValueId{0}});
  ASSERT_THAT(verify(numbered), IsOk());
  for (const std::uint32_t index : {0U, 3U, 4U, 11U, 12U, 150U, 199U}) {
    SCOPED_TRACE(index);
    // Broken in place: a copy would hold the table in one chunk.
    numbered.values[index].id = MidValueId{7777};
    const auto verdict = verify(numbered);
    numbered.values[index].id = MidValueId{index};
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(to_string(verdict.error()), "ValueNumber { index: " + std::to_string(index) + ", id: MidValueId(7777) }");
  }
}

TEST(VerifyMid, CostsSaturate) {
  MidGraph graph = demo_loop();
  MidRepeat& loop = loop_of(graph);
  for (MidOperation& operation : loop.body->operations) operation.estimated_cost = UINT64_MAX / 2;
  loop.body->estimated_cost = UINT64_MAX;
  graph.operations[1].estimated_cost = UINT64_MAX;
  graph.estimated_cost = UINT64_MAX;
  EXPECT_THAT(verify(graph), IsOk());
}

// verify remembers the plan of each kernel and result format it meets, in a bounded table: many
// distinct formats, kinds taking turns, must each still be held to their own plan, the last ones
// checked after the first have been forgotten.
TEST(VerifyMid, KernelsOfManyFormatsAreHeldToTheirOwnPlans) {
  constexpr std::uint32_t kFormats = 40;
  const auto format = [](std::uint32_t tiles) {
    return TensorFormat{Precision::F16{}, row_major(Sharding::Rows, static_cast<std::uint16_t>(tiles))};
  };
  MidGraph graph;
  for (std::uint32_t t = 0; t < kFormats; ++t) {
    // Per format: an input, its Gelu, and the Add of the two.
    const std::uint32_t input = 3 * t;
    graph.inputs.push_back(MidInput{"x" + std::to_string(t), graph::GraphInputKind::Host, MidValueId{input}});
    for (std::uint32_t v = input; v < input + 3; ++v) {
      graph.values.push_back(MidValue{MidValueId{v}, TensorType{{4, 4}, format(t + 1)}, graph::ValueId{t}});
    }
    graph.operations.push_back(MidOperation{
        graph::OperationId{t}, {MidValueId{input}}, {MidValueId{input + 1}}, MidKernel{MidKernel::Gelu{}}, 0});
    graph.operations.push_back(MidOperation{graph::OperationId{t},
                                            {MidValueId{input}, MidValueId{input + 1}},
                                            {MidValueId{input + 2}},
                                            MidKernel{MidKernel::Add{}},
                                            0});
    graph.outputs.push_back(MidValueId{input + 2});
  }
  EXPECT_THAT(verify(graph), IsOk());
  // The 36th Gelu (operation 70) gives an F32 result its F16 operand does not match.
  graph.values[3 * 35 + 1].tensor_type.format.precision = Precision::F32{};
  const auto verdict = verify(graph);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(to_string(verdict.error()), "KernelOperand { operation: 70, index: 0 }");
}

}  // namespace
}  // namespace vorn_codegen::mid

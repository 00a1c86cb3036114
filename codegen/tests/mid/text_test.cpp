// Text forms of formats and lowered records: what a failing comparison prints.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builders.hpp"
#include "lowering.hpp"
#include "vorn/codegen/mid.hpp"

namespace vorn_codegen::mid {
namespace {

using graph::OperationId;
using graph::ValueId;
using testing::f16;
using testing::f32;
using testing::ids;
using testing::kGemmF16;

// Pairs a produced text with the text it must equal, so a test can hold all its cases in one
// array.
struct TextCase {
  std::string actual;
  std::string expected;
};

// Uses EXPECT_EQ rather than ASSERT_EQ, so every mismatching case is reported and one failure does
// not hide the rest.
void expect_texts(std::span<const TextCase> cases) {
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// Every constructor form in the expected texts below carries alignment 8, so raising it to 16
// leaves no constructor call that makes the layout and forces the full Layout { ... } form.
Layout aligned_16(Layout layout) {
  layout.alignment = 16;
  return layout;
}

// A format is written as the lowered dump writes a value's type: a layout as the constructor call
// that makes it, and in full when none does (not even the one its order suggests).
TEST(FormatText, WritesAFormatAsTheDumpDoes) {
  // Keeps amp_left's order but changes its sharding to Columns; the expected text is the full
  // form, so the order alone does not pick the constructor call.
  Layout rows_left = amp_left(16, 4);
  rows_left.sharding = Sharding::Columns;
  // PrintToString and to_string must give the same text. In the full forms amp_output's argument
  // shows up as tile_count while the order stays Output { columns: 16 }, as amp_output(4) shows. A
  // tensor with no dimensions still writes its shape as [].
  const TextCase cases[] = {
      {::testing::PrintToString(f16(row_major(Sharding::Heads, 2))), "F16 row_major(Heads, 2)"},
      {::testing::PrintToString(f32(amp_left(8, 4))), "F32 amp_left(8, 4)"},
      {::testing::PrintToString(TensorFormat{Precision::F8F143{-3}, amp_right(16, 1)}),
       "F8F143 { scale: -3 } amp_right(16, 1)"},
      {::testing::PrintToString(f16(amp_output(65535))), "F16 amp_output(65535)"},
      {to_string(f16(aligned_16(row_major(Sharding::Rows, 4)))),
       "F16 Layout { order: RowMajor, sharding: Rows, tile_count: 4, storage: Contiguous, alignment: 16 }"},
      {to_string(f16(rows_left)),
       "F16 Layout { order: Amp(Left { inner: 16 }), sharding: Columns, tile_count: 4, storage: Contiguous, "
       "alignment: 8 }"},
      {to_string(f32(aligned_16(amp_output(4)))),
       "F32 Layout { order: Amp(Output { columns: 16 }), sharding: Rows, tile_count: 4, storage: Contiguous, "
       "alignment: 16 }"},
      {::testing::PrintToString(TensorType{{8, 8}, f32(row_major(Sharding::Rows, 4))}),
       "[8, 8] F32 row_major(Rows, 4)"},
      {to_string(TensorType{{}, f16(amp_right(8, 2))}), "[] F16 amp_right(8, 2)"},
  };
  expect_texts(cases);
}

TEST(LoweredRecordText, NamesEveryFieldInDeclarationOrder) {
  // A region with arguments 4 and 5 and one cast (source 0, input 4, result 6, F32 to F16, cost
  // 24) that yields 6 at cost 24; the Repeat case below writes it out whole as its body.
  const MidRegion body{ids({4, 5}), {testing::cast(0, 4, 6, Precision::F32{}, Precision::F16{}, 24)}, ids({6}), 24};
  // An absent source prints as None and a present one as Some(...), and quotes inside a name are
  // escaped. The cost 18446744073709551615 (2^64 − 1) is written in full. Inputs are added as
  // ValueId 3, then 1, yet printed 1 first, so the config's inputs come out in id order.
  const TextCase cases[] = {
      {::testing::PrintToString(testing::value(2, {8}, f16(amp_output(4)), 1)),
       "MidValue { id: MidValueId(2), tensor_type: [8] F16 amp_output(4), origin: ValueId(1) }"},
      {::testing::PrintToString(MidInput{"a \"b\"", graph::GraphInputKind::Parameter, MidValueId{0}}),
       R"(MidInput { name: "a \"b\"", kind: Parameter, value: MidValueId(0) })"},
      {::testing::PrintToString(MidOperationKind{kGemmF16}), "Kernel(Gemm { multiply: F16, accumulate: F32 })"},
      {::testing::PrintToString(
           MidOperationKind{MidOperationKind::CastPrecision{Precision::F8F143{1}, Precision::F32{}}}),
       "CastPrecision { from: F8F143 { scale: 1 }, to: F32 }"},
      {::testing::PrintToString(
           MidOperationKind{MidOperationKind::Rearrange{row_major(Sharding::Rows, 2), amp_output(2)}}),
       "Rearrange { from: Layout { order: RowMajor, sharding: Rows, tile_count: 2, storage: Contiguous, alignment: 8 "
       "}, "
       "to: Layout { order: Amp(Output { columns: 16 }), sharding: Rows, tile_count: 2, storage: Contiguous, "
       "alignment: 8 } }"},
      {::testing::PrintToString(MidOperation{std::nullopt, ids({0, 1}), {}, MidKernel{MidKernel::Add{}}, 7}),
       "MidOperation { source: None, inputs: [MidValueId(0), MidValueId(1)], results: [], kind: Kernel(Add), "
       "estimated_cost: 7 }"},
      {::testing::PrintToString(
           testing::operation(3, {0}, {7}, MidRepeat{2, 1, 0, {ids({1, 2}), {}}, body}, 18446744073709551615u)),
       "MidOperation { source: Some(OperationId(3)), inputs: [MidValueId(0)], results: [MidValueId(7)], "
       "kind: Repeat(MidRepeat { count: 2, carried_inputs: 1, invariant_inputs: 0, "
       "iterated_inputs: [[MidValueId(1), MidValueId(2)], []], body: MidRegion { arguments: [MidValueId(4), "
       "MidValueId(5)], operations: [MidOperation { source: Some(OperationId(0)), inputs: [MidValueId(4)], "
       "results: [MidValueId(6)], kind: CastPrecision { from: F32, to: F16 }, estimated_cost: 24 }], "
       "yields: [MidValueId(6)], estimated_cost: 24 } }), estimated_cost: 18446744073709551615 }"},
      {::testing::PrintToString(LoweringConfig{4}),
       "LoweringConfig { tile_count: 4, inputs: {}, gemm_precisions: [F16, F32] }"},
      {to_string(LoweringConfig{2}
                     .with_input(ValueId{3}, f32(row_major(Sharding::Rows, 2)))
                     .with_input(ValueId{1}, f16(amp_left(16, 2)))),
       "LoweringConfig { tile_count: 2, inputs: {ValueId(1): F16 amp_left(16, 2), ValueId(3): F32 row_major(Rows, 2)}, "
       "gemm_precisions: [F16, F32] }"},
      {::testing::PrintToString(
           detail::Plan{kGemmF16, {f16(amp_left(16, 4)), f16(amp_right(16, 4))}, f16(amp_output(4))}),
       "Plan { kernel: Gemm { multiply: F16, accumulate: F32 }, inputs: [F16 amp_left(16, 4), F16 amp_right(16, 4)], "
       "output: F16 amp_output(4) }"},
  };
  expect_texts(cases);
}

// `depth` loops without operands, each the only operation of the body around it.
MidOperation nested_loops(std::size_t depth) {
  // The innermost loop gets this empty region as its body.
  MidRegion body;
  // Runs depth − 1 times, and the return adds one more loop, so depth loops in all. With depth 2,
  // one pass wraps a loop with an empty body in a region, and the return wraps that region.
  for (std::size_t level = 1; level < depth; ++level) {
    MidRegion outer;
    // Hands the nest built so far to the new loop; body is reassigned on the next line, so it is
    // not read again after the move.
    outer.operations.push_back(MidOperation{std::nullopt, {}, {}, MidRepeat{1, 0, 0, {}, std::move(body)}, 0});
    body = std::move(outer);
  }
  return MidOperation{std::nullopt, {}, {}, MidRepeat{1, 0, 0, {}, std::move(body)}, 0};
}

// At 2000 levels, exact sizes show that each level is written exactly once: a level repeated or
// dropped would change the count.
TEST(LoweredRecordText, DeepNestingIsWrittenOnceInPlace) {
  MidGraph lowered;
  lowered.operations.push_back(nested_loops(2000));

  // Loop j (from 0) writes an operation line of 71 characters indented 4j + 2, then a body line of
  // 16 and a yield line of 9, each indented 4j + 4, no indentation past 64 blanks; around them 66
  // characters of headings. 66 + 2000 * 96 + the sum over j of min(4j + 2, 64) + 2 min(4j + 4, 64).
  const std::string dump = to_string(lowered);
  // 66 + 2000 × 96 = 192066. Indents 4j + 2 reach the cap of 64 after loop 15, so they sum to 512
  // + 1984 × 64 = 127488. Twice the sum of min(4j + 4, 64) is 2 × (544 + 126976) = 255040. Total:
  // 574594.
  EXPECT_EQ(dump.size(), 574'594u);
  // The headings, then loop 0 at indent 2, its body line at 4 and loop 1 at 6, following 4j + 2
  // and 4j + 4.
  EXPECT_TRUE(
      dump.starts_with("MidGraph (estimated cost 0)\ninputs:\nvalues:\noperations:\n"
                       "  Repeat { count: 1, carried_inputs: 0, invariant_inputs: 0 } ()  cost 0\n"
                       "    body ()  cost 0\n"
                       "      Repeat { count: 1, carried_inputs: 0, invariant_inputs: 0 } ()  cost 0\n"));
  // The last yields are those of loops 1 and 0, at indents 8 and 4. The outputs line keeps its
  // trailing blank even with no outputs.
  EXPECT_TRUE(dump.ends_with("\n        yield ()\n    yield ()\noutputs: \n"));

  // One line: each loop opens with 196 characters and closes with 58.
  const std::string line = to_string(lowered.operations.front());
  // 2000 × (196 + 58) = 508000.
  EXPECT_EQ(line.size(), 508'000u);
  // The innermost loop's empty body, followed by the closing text of the two loops around it.
  EXPECT_THAT(
      line, ::testing::HasSubstr("body: MidRegion { arguments: [], operations: [], yields: [], estimated_cost: 0 } "
                                 "}), estimated_cost: 0 }], yields: [], estimated_cost: 0 } }), estimated_cost: 0 }], "
                                 "yields"));
  EXPECT_TRUE(line.ends_with("} }), estimated_cost: 0 }], yields: [], estimated_cost: 0 } }), estimated_cost: 0 }"));
}

}  // namespace
}  // namespace vorn_codegen::mid

/*
 * Tests the per-operation helpers of lowering. plans lists the candidate kernels for an operation,
 * each with its operand formats and its result format, in the order that breaks ties.
 * ensure_format appends the cast and rearrangement that bring a lowered value to a target format,
 * recording each new value in a LoweringState. lookup and ScopeMap map graph values to lowered
 * ones.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builders.hpp"
#include "lowering.hpp"
#include "vorn/codegen/mid.hpp"

namespace vorn_codegen::mid {
namespace {

using detail::Plan;
using graph::OperationId;
using graph::OperationKind;
using graph::ValueId;
using testing::f16;
using testing::f32;

// plans receives the operand formats separately, so the operation carries only its kind, with
// OperationId 0 and no inputs or outputs.
graph::Operation operation_of(OperationKind kind) { return graph::Operation{OperationId{0}, {}, {}, std::move(kind)}; }

// Both operands and the result share one precision and accumulate in F32. The cases give the inner
// tile as 16 for F16 and 8 for F32, and every plan uses 4 tiles, as LoweringConfig{4} does.
Plan gemm_plan(const Precision& precision, std::uint16_t inner) {
  return Plan{MidKernel::Gemm{precision, AccumulationPrecision::F32},
              {{precision, amp_left(inner, 4)}, {precision, amp_right(inner, 4)}},
              {precision, amp_output(4)}};
}

Plan add_plan(const TensorFormat& format) { return Plan{MidKernel::Add{}, {format, format}, format}; }

Plan attention_plan(const TensorFormat& format) {
  return Plan{MidKernel::FlashAttention{AccumulationPrecision::F32}, {format, format, format}, format};
}

// Four tiles, with the given gemm precisions taken in order, duplicates included, in place of the
// defaults.
LoweringConfig with_precisions(std::vector<Precision> precisions) {
  LoweringConfig config{4};
  config.gemm_precisions = std::move(precisions);
  return config;
}

struct PlansCase {
  std::string name;
  OperationKind kind;
  std::vector<TensorFormat> operands;
  LoweringConfig config;
  std::vector<Plan> expected;
};

TEST(Plans, ListCandidatesInTheOrderThatBreaksTies) {
  const TensorFormat rows16 = f16(row_major(Sharding::Rows, 4));
  const TensorFormat rows32 = f32(row_major(Sharding::Rows, 4));
  const TensorFormat heads16 = f16(row_major(Sharding::Heads, 4));
  const TensorFormat heads32 = f32(row_major(Sharding::Heads, 4));
  // No gemm plan is made for this precision: alone it leaves no candidate, and mixed with F16 it
  // is dropped while each F16 entry keeps its plan.
  const Precision f8 = Precision::F8F143{0};
  // Gemm plans follow config.gemm_precisions, by default F16 then F32, whatever the operand
  // formats. Add gets one plan per distinct operand format, sorted with F16 before F32 and Rows
  // before Heads, so {heads16, rows32, rows16} gives rows16, heads16, rows32. Gelu takes only its
  // first operand's format. Attention always gives Heads F16, then F32.
  const PlansCase cases[] = {
      {"gemm, default precisions",
       OperationKind::Gemm{},
       {rows32, rows32},
       LoweringConfig{4},
       {gemm_plan(Precision::F16{}, 16), gemm_plan(Precision::F32{}, 8)}},
      {"gemm, F32 preferred",
       OperationKind::Gemm{},
       {},
       with_precisions({Precision::F32{}, Precision::F16{}}),
       {gemm_plan(Precision::F32{}, 8), gemm_plan(Precision::F16{}, 16)}},
      {"gemm, F8F143 skipped, duplicates kept",
       OperationKind::Gemm{},
       {},
       with_precisions({f8, Precision::F16{}, f8, Precision::F16{}}),
       {gemm_plan(Precision::F16{}, 16), gemm_plan(Precision::F16{}, 16)}},
      {"gemm, F8F143 only", OperationKind::Gemm{}, {rows16, rows16}, with_precisions({f8}), {}},
      {"gemm, no precisions", OperationKind::Gemm{}, {rows16, rows16}, with_precisions({}), {}},
      {"add, two formats ascending",
       OperationKind::Add{},
       {rows32, rows16},
       LoweringConfig{4},
       {add_plan(rows16), add_plan(rows32)}},
      {"add, one shared format", OperationKind::Add{}, {rows32, rows32}, LoweringConfig{4}, {add_plan(rows32)}},
      {"add, three operands",
       OperationKind::Add{},
       {heads16, rows32, rows16},
       LoweringConfig{4},
       {add_plan(rows16), add_plan(heads16), add_plan(rows32)}},
      {"add, no operands", OperationKind::Add{}, {}, LoweringConfig{4}, {}},
      {"gelu keeps its operand's format",
       OperationKind::Gelu{},
       {rows32, rows16},
       LoweringConfig{4},
       {Plan{MidKernel::Gelu{}, {rows32}, rows32}}},
      {"gelu, no operand", OperationKind::Gelu{}, {}, LoweringConfig{4}, {}},
      {"attention ignores operands and gemm precisions",
       OperationKind::FlashAttention{},
       {rows32},
       with_precisions({}),
       {attention_plan(heads16), attention_plan(heads32)}},
  };
  for (const auto& [name, kind, operands, config, expected] : cases) {
    SCOPED_TRACE(name);
    // The whole vector is compared, so a change in order or a lost duplicate fails the case.
    EXPECT_EQ(detail::plans(operation_of(kind), operands, config), expected);
  }
}

TEST(Plans, UseTheConfiguredTileCount) {
  // With 64 tiles configured, the attention output's Heads layout carries 64 instead of 4.
  const auto candidates = detail::plans(operation_of(OperationKind::FlashAttention{}), {}, LoweringConfig{64});
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].output, f16(row_major(Sharding::Heads, 64)));
}

// ensure_format: the value passed in is %0, an 8x8 tensor of graph value 5.
struct EnsureCase {
  std::string name;
  TensorFormat from;
  TensorFormat target;
  // The steps expected, in order: each names OperationId 3, reads the previous value and writes
  // the next number.
  MidOperationList operations;
  // The value ensure_format returns: 0 when nothing differs, 1 after one step, 2 after a cast and
  // a rearrangement.
  std::uint32_t result;
};

TEST(EnsureFormat, CastsThenRearrangesOnlyWhatDiffers) {
  using testing::cast;
  using testing::rearrange;
  const Layout rows = row_major(Sharding::Rows, 4);
  // The cast runs before the rearrangement, so the rearrangement is priced in the target
  // precision. On this 8x8 tensor a rearrangement to amp_left(16,4) costs 16 in F16, but one to
  // amp_right(8,4) after casting to F32 costs 64.
  const EnsureCase cases[] = {
      {"already there", f32(rows), f32(rows), {}, 0},
      {"precision only", f32(rows), f16(rows), {cast(3, 0, 1, Precision::F32{}, Precision::F16{}, 24)}, 1},
      {"layout only", f16(rows), f16(amp_left(16, 4)), {rearrange(3, 0, 1, rows, amp_left(16, 4), 16)}, 1},
      {"both, cast first",
       f32(rows),
       f16(amp_left(16, 4)),
       {cast(3, 0, 1, Precision::F32{}, Precision::F16{}, 24), rearrange(3, 1, 2, rows, amp_left(16, 4), 16)},
       2},
      {"rearrangement priced in the target precision",
       f16(rows),
       f32(amp_right(8, 4)),
       {cast(3, 0, 1, Precision::F16{}, Precision::F32{}, 24), rearrange(3, 1, 2, rows, amp_right(8, 4), 64)},
       2},
  };
  const ToyCostModel model;
  for (const auto& [name, from, target, expected, result] : cases) {
    SCOPED_TRACE(name);
    LoweringState state;
    const MidValueId start = state.value(ValueId{5}, {{8, 8}, from});
    MidOperationList operations;
    EXPECT_EQ(detail::ensure_format(start, target, OperationId{3}, model, state, operations), MidValueId{result});
    EXPECT_EQ(operations, expected);
    // The start and every converted value keep origin ValueId 5.
    for (const MidValue& value : state.values()) EXPECT_EQ(value.origin, ValueId{5});
    // Only the format changes: the last value keeps the 8x8 shape.
    EXPECT_EQ(state.values().back().tensor_type, (TensorType{{8, 8}, target}));
  }
}

TEST(Lookup, ReportsTheGraphValueWithoutALoweredValue) {
  detail::ScopeMap scope;
  scope.insert(ValueId{2}, MidValueId{0});
  EXPECT_EQ(detail::lookup(scope, ValueId{2}), MidValueId{0});
  EXPECT_EQ(detail::lookup(scope, ValueId{3}), std::unexpected(LoweringError::UnknownValue{ValueId{3}}));
}

TEST(ScopeMap, FindsEveryEntryWhateverTheNumbers) {
  // Numbers inserted out of order, spread widely and including 0 and the largest uint32, map to
  // lowered ids 0 to 8 in insertion order.
  const std::uint32_t numbers[] = {1000, 1001, 1003, 999, 0, 4294967295, 1000000, 2000, 1002};
  detail::ScopeMap scope;
  std::uint32_t lowered = 0;
  for (const std::uint32_t number : numbers) scope.insert(ValueId{number}, MidValueId{lowered++});
  lowered = 0;
  for (const std::uint32_t number : numbers) {
    SCOPED_TRACE(number);
    EXPECT_EQ(scope.find(ValueId{number}), MidValueId{lowered++});
  }
  for (const std::uint32_t absent : {1004u, 998u, 1u, 4294967294u, 999999u}) {
    EXPECT_EQ(scope.find(ValueId{absent}), std::nullopt) << absent;
  }
  // Inserting a key that is already present replaces its lowered id.
  scope.insert(ValueId{1001}, MidValueId{42});
  scope.insert(ValueId{4294967295}, MidValueId{43});
  EXPECT_EQ(scope.find(ValueId{1001}), MidValueId{42});
  EXPECT_EQ(scope.find(ValueId{4294967295}), MidValueId{43});
}

// The table grows ahead of the entries; what lies ahead, and what a cleared map held, is absent.
TEST(ScopeMap, NothingAheadOfTheEntriesOrLeftFromBeforeAClear) {
  detail::ScopeMap scope;
  // Room for 64 numbers, but only 0 to 39 are inserted. 40 to 63 lie inside the grown table yet
  // must read absent, as must 64 and 200.
  scope.reserve(64);
  for (std::uint32_t n = 0; n < 40; ++n) scope.insert(ValueId{n}, MidValueId{n + 100});
  for (std::uint32_t n = 0; n < 40; ++n) EXPECT_EQ(scope.find(ValueId{n}), MidValueId{n + 100}) << n;
  for (const std::uint32_t absent : {40u, 41u, 63u, 64u, 200u})
    EXPECT_EQ(scope.find(ValueId{absent}), std::nullopt) << absent;
  // After clear, keys held before, such as 0, 7 and 39, read absent unless inserted again.
  scope.clear();
  scope.insert(ValueId{3}, MidValueId{7});
  scope.insert(ValueId{5}, MidValueId{8});
  EXPECT_EQ(scope.find(ValueId{3}), MidValueId{7});
  EXPECT_EQ(scope.find(ValueId{5}), MidValueId{8});
  for (const std::uint32_t absent : {0u, 4u, 6u, 7u, 39u})
    EXPECT_EQ(scope.find(ValueId{absent}), std::nullopt) << absent;
}

}  // namespace
}  // namespace vorn_codegen::mid

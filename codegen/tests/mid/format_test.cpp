/*
 * Checks the text form and the ordering of the mid-level format types: Layout and its
 * ElementOrder, AmpOrder, Sharding and Storage parts, Precision, and TensorFormat. Table-driven
 * cases compare to_string output with literal strings and check Precision::bytes for each variant.
 * Further tables check that TensorFormat's < compares field by field in declaration order. A last
 * table requires ==, equivalence under <, and <=> to agree on every pair.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builders.hpp"
#include "vorn/codegen/mid.hpp"

namespace vorn_codegen::mid {
namespace {

using testing::f16;
using testing::f32;

// Pairs one to_string result with its expected text.
struct TextCase {
  std::string actual;
  std::string expected;
};

// Each layout builder fills every Layout field. For example, amp_right(8, 4) yields Columns
// sharding and interleaved storage with 8-byte grains, while the other builders yield Contiguous
// storage. Tile counts of 0 and 65535 print unchanged.
TEST(LayoutConstructors, SetEveryFieldAsTheKernelPlansExpect) {
  const TextCase cases[] = {
      {to_string(row_major(Sharding::Rows, 4)),
       "Layout { order: RowMajor, sharding: Rows, tile_count: 4, storage: Contiguous, alignment: 8 }"},
      {to_string(row_major(Sharding::Heads, 0)),
       "Layout { order: RowMajor, sharding: Heads, tile_count: 0, storage: Contiguous, alignment: 8 }"},
      {to_string(amp_left(16, 4)),
       "Layout { order: Amp(Left { inner: 16 }), sharding: Rows, tile_count: 4, storage: Contiguous, alignment: 8 }"},
      {to_string(amp_right(8, 4)),
       "Layout { order: Amp(Right { inner: 8, columns: 16 }), sharding: Columns, tile_count: 4, "
       "storage: Interleaved { grain_bytes: 8 }, alignment: 8 }"},
      {to_string(amp_output(65535)),
       "Layout { order: Amp(Output { columns: 16 }), sharding: Rows, tile_count: 65535, storage: Contiguous, "
       "alignment: 8 }"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(FormatText, NamesVariantsAndFieldsInDeclarationOrder) {
  // Variants without fields print as a bare name, and variants with fields print as name { field:
  // value, ... }. An AmpOrder held in an ElementOrder prints wrapped as Amp(...), and a negative
  // F8F143 scale prints with its sign.
  const TextCase cases[] = {
      {to_string(Sharding::Replicated), "Replicated"},
      {to_string(Sharding::Rows), "Rows"},
      {to_string(Sharding::Columns), "Columns"},
      {to_string(Sharding::Heads), "Heads"},
      {to_string(AmpOrder{AmpOrder::Left{3}}), "Left { inner: 3 }"},
      {to_string(AmpOrder{AmpOrder::Right{8, 16}}), "Right { inner: 8, columns: 16 }"},
      {to_string(AmpOrder{AmpOrder::Output{16}}), "Output { columns: 16 }"},
      {to_string(ElementOrder{ElementOrder::RowMajor{}}), "RowMajor"},
      {to_string(ElementOrder{AmpOrder{AmpOrder::Output{7}}}), "Amp(Output { columns: 7 })"},
      {to_string(Storage{Storage::Contiguous{}}), "Contiguous"},
      {to_string(Storage{Storage::Interleaved{65535}}), "Interleaved { grain_bytes: 65535 }"},
      {to_string(Precision{Precision::F8F143{-128}}), "F8F143 { scale: -128 }"},
      {to_string(Precision{Precision::F16{}}), "F16"},
      {to_string(AccumulationPrecision::F32), "F32"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// F8F143 takes one byte whatever its scale (-1 and 127 here), F16 takes two and F32 takes four.
TEST(Precision, BytesPerElement) {
  EXPECT_EQ(Precision{Precision::F8F143{-1}}.bytes(), 1u);
  EXPECT_EQ(Precision{Precision::F8F143{127}}.bytes(), 1u);
  EXPECT_EQ(Precision{Precision::F16{}}.bytes(), 2u);
  EXPECT_EQ(Precision{Precision::F32{}}.bytes(), 4u);
}

// Each row: two formats, the first strictly smaller. The order decides ties between plans.
struct OrderCase {
  // Passed to SCOPED_TRACE so a failing row can be identified.
  std::string name;
  TensorFormat smaller;
  TensorFormat larger;
};

// Takes the format by value, applies the callable to the copy's layout and returns the copy,
// leaving the caller's format unchanged. It builds layouts that no builder makes.
TensorFormat with_layout(TensorFormat format, auto change) {
  change(format.layout);
  return format;
}

TEST(TensorFormatOrder, ComparesFieldByFieldInDeclarationOrder) {
  const TensorFormat base = f16(row_major(Sharding::Rows, 4));
  // Each row differs first in the field it names, and the larger side often has smaller later
  // fields. For example, f16(amp_output(4)) sorts before f32(row_major(Replicated, 1)), which
  // shows that the earlier field alone decides.
  const OrderCase cases[] = {
      {"precision before any layout field", f16(amp_output(4)), f32(row_major(Sharding::Replicated, 1))},
      {"F8F143 by signed scale", {Precision::F8F143{-1}, amp_output(8)}, {Precision::F8F143{0}, amp_output(4)}},
      {"F8F143 before F16", {Precision::F8F143{127}, amp_output(8)}, f16(row_major(Sharding::Replicated, 1))},
      {"row-major before amp", f16(row_major(Sharding::Heads, 9)), f16(amp_left(0, 0))},
      {"left before right", f16(amp_left(99, 4)), f16(amp_right(1, 4))},
      {"right before output", f16(amp_right(99, 4)), f16(amp_output(1))},
      {"amp inner", f16(amp_left(8, 4)), f16(amp_left(16, 4))},
      {"replicated before rows", f16(row_major(Sharding::Replicated, 8)), f16(row_major(Sharding::Rows, 1))},
      {"rows before columns", f16(row_major(Sharding::Rows, 8)), f16(row_major(Sharding::Columns, 1))},
      {"columns before heads", f16(row_major(Sharding::Columns, 8)), f16(row_major(Sharding::Heads, 1))},
      {"tile count", f16(row_major(Sharding::Rows, 4)), f16(row_major(Sharding::Rows, 8))},
      {"contiguous before interleaved", base,
       with_layout(base, [](Layout& l) { l.storage = Storage::Interleaved{0}; })},
      {"grain bytes", with_layout(base, [](Layout& l) { l.storage = Storage::Interleaved{8}; }),
       with_layout(base, [](Layout& l) { l.storage = Storage::Interleaved{16}; })},
      {"alignment last", base, with_layout(base, [](Layout& l) { l.alignment = 16; })},
  };
  // For each row the order must be strict in both directions, and the two formats must compare
  // unequal.
  for (const auto& [name, smaller, larger] : cases) {
    SCOPED_TRACE(name);
    EXPECT_LT(smaller, larger);
    EXPECT_FALSE(larger < smaller);
    EXPECT_NE(smaller, larger);
  }
}

// An addition gets one plan per distinct operand format, told apart by < alone, so the order must
// hold two formats equivalent exactly when they are equal: formats built by different routes that
// come out the same are equivalent, and formats that only look alike are not.
TEST(TensorFormatOrder, FormatsAreEquivalentExactlyWhenEqual) {
  // Spells out field by field what amp_right(16, 4) prints in LayoutConstructors: Right{16, 16},
  // Columns, 4, Interleaved{8} and alignment 8.
  const Layout right_by_fields{AmpOrder{AmpOrder::Right{16, 16}}, Sharding::Columns, 4, Storage::Interleaved{8}, 8};
  const TensorFormat base = f16(row_major(Sharding::Rows, 4));
  // Each row gives two formats and whether the order must treat them as one.
  const struct {
    std::string name;
    TensorFormat first;
    TensorFormat second;
    bool equivalent;
  } cases[] = {
      {"constructor and fields", f16(amp_right(16, 4)), f16(right_by_fields), true},
      {"default scale and scale 0", {Precision::F8F143{}, amp_output(4)}, {Precision::F8F143{0}, amp_output(4)}, true},
      {"storage set to what it was", base, with_layout(base, [](Layout& l) { l.storage = Storage::Contiguous{}; }),
       true},
      {"scale 0 against F16", {Precision::F8F143{0}, amp_output(4)}, f16(amp_output(4)), false},
      {"interleaved by 0 against contiguous", base,
       with_layout(base, [](Layout& l) { l.storage = Storage::Interleaved{0}; }), false},
      {"same inner, left against right", f16(amp_left(16, 4)),
       with_layout(f16(amp_left(16, 4)),
                   [](Layout& l) {
                     // Right keeps inner 16 but has columns 0, so this side differs from Left in
                     // its variant and that field.
                     l.order = AmpOrder{AmpOrder::Right{16, 0}};
                   }),
       false},
      {"columns of right against output", f16(amp_right(0, 4)),
       with_layout(f16(amp_right(0, 4)), [](Layout& l) { l.order = AmpOrder{AmpOrder::Output{16}}; }), false},
  };
  // Three views of equality must agree with the expected flag: ==, neither side less than the
  // other, and <=> returning equal.
  for (const auto& [name, first, second, equivalent] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(first == second, equivalent);
    EXPECT_EQ(!(first < second) && !(second < first), equivalent);
    EXPECT_EQ(first <=> second == 0, equivalent);
  }
}

}  // namespace
}  // namespace vorn_codegen::mid

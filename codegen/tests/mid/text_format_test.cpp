// The lowered graph's text format: the printed text of a small graph, reading it back, the errors
// of malformed texts, formats on their own, and round trips of random and lowered graphs.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builders.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::mid {
namespace {

using graph::GraphInputKind;
using graph::OperationId;
using graph::ValueId;
using testing::f16;
using testing::f32;
using testing::ids;
using vorn::support::ParseError;
using vorn::testing::FailsWith;
using vorn::testing::IsOk;
using vorn::testing::IsOkAndHolds;

// amp_right's order, but 32 columns and 4-byte grains: no constructor makes it.
const Layout kOddRight{AmpOrder{AmpOrder::Right{16, 32}}, Sharding::Columns, 4, Storage::Interleaved{4}, 8};

// Every kind of record once: both input kinds and an escaped name, a layout without constructor,
// an F8F143 scale, an operation without results and one without source, a loop with iterated
// sequences (one empty) and a nested loop, a saturated cost, a repeated output.
MidGraph small_graph() {
  // An empty body for a loop run once with nothing carried. It prints as a bare body line and
  // yield line, nested one level deeper.
  const MidRegion inner{{}, {}, {}, 0};
  // The second and third body operations have neither results nor source. They print without '='
  // and without 'for'.
  const MidRegion body{
      ids({4, 2}),
      {MidOperation{OperationId{1}, ids({4, 2}), ids({5}),
                    MidKernel{MidKernel::Gemm{Precision::F16{}, AccumulationPrecision::F32}}, 5},
       MidOperation{std::nullopt, {}, {}, MidKernel{MidKernel::FlashAttention{AccumulationPrecision::F16}}, 0},
       MidOperation{std::nullopt, {}, {}, MidRepeat{1, 0, 0, {}, inner}, 0}},
      ids({5}),
      5};
  // The graph cost 40 is stored as written; printing and reading carry it unchanged and never sum
  // the operations' costs. The first input name holds quotes, which print escaped.
  return MidGraph{
      {{"x \"q\"", GraphInputKind::Host, MidValueId{0}}, {"w", GraphInputKind::Parameter, MidValueId{1}}},
      {testing::value(0, {8, 16}, f16(row_major(Sharding::Rows, 4)), 0),
       testing::value(1, {16, 16}, TensorFormat{Precision::F8F143{-3}, kOddRight}, 1),
       testing::value(2, {16, 16}, f16(kOddRight), 1), testing::value(3, {8, 16}, f16(amp_left(16, 4)), 0),
       testing::value(4, {8, 16}, f16(amp_left(16, 4)), 4), testing::value(5, {8, 16}, f32(amp_output(4)), 5),
       testing::value(6, {}, f16(row_major(Sharding::Replicated, 1)), 6)},
      {testing::cast(0, 1, 2, Precision::F8F143{-3}, Precision::F16{}, 12),
       MidOperation{std::nullopt, ids({0}), ids({3}),
                    MidOperationKind::Rearrange{row_major(Sharding::Rows, 4), amp_left(16, 4)}, 7},
       testing::operation(2, {3, 2}, {6}, MidRepeat{3, 1, 1, {ids({2}), {}}, body}, 18446744073709551615u),
       testing::operation(3, {6}, {}, MidKernel{MidKernel::Gelu{}}, 1)},
      ids({6, 6}),
      40};
}

// The lines run in this order: the magic and version, then the graph cost, then inputs by name and
// kind. Values follow, numbered densely, each with its shape, precision:layout and the graph value
// after 'of'. Operations come next as results '=' kind and operands, with two blanks before
// 'cost', and 'outputs' ends the text. Layouts a constructor makes print in its notation, while
// kOddRight prints field by field through layout(...).
constexpr std::string_view kSmallText = R"(vorn.mid 1
cost 40
input "x \"q\"" Host $0
input "w" Parameter $1
value $0 [8, 16] F16:row_major(Rows,4) of %0
value $1 [16, 16] F8F143(-3):layout(Right(16,32),Columns,4,Interleaved(4),8) of %1
value $2 [16, 16] F16:layout(Right(16,32),Columns,4,Interleaved(4),8) of %1
value $3 [8, 16] F16:amp_left(16,4) of %0
value $4 [8, 16] F16:amp_left(16,4) of %4
value $5 [8, 16] F32:amp_output(4) of %5
value $6 [] F16:row_major(Replicated,1) of %6
$2 = CastPrecision F8F143(-3) -> F16 ($1)  cost 12  for @0
$3 = Rearrange row_major(Rows,4) -> amp_left(16,4) ($0)  cost 7
$6 = Repeat x3 carried 1 invariant 1 iterating [$2] [] ($3, $2)  cost 18446744073709551615  for @2
  body ($4, $2)  cost 5
    $5 = Gemm(F16, acc F32) ($4, $2)  cost 5  for @1
    FlashAttention(acc F16) ()  cost 0
    Repeat x1 carried 0 invariant 0 ()  cost 0
      body ()  cost 0
      yield ()
  yield ($5)
Gelu ($6)  cost 1  for @3
outputs ($6, $6)
)";

// print has a string form and a stream form. The stream form returns the stream, so more text can
// follow straight after the graph.
TEST(MidText, PrintsEveryRecordOfASmallGraph) {
  EXPECT_EQ(print(small_graph()), kSmallText);
  std::ostringstream out;
  print(out, small_graph()) << "after";
  EXPECT_EQ(out.str(), std::string(kSmallText) + "after");
}

// Reading the exact printed text must give back a graph equal to small_graph.
TEST(MidText, ReadsThePrintedTextBack) { EXPECT_THAT(parse(kSmallText), IsOkAndHolds(small_graph())); }

// Layout and blanks are free between tokens, comments and blank lines may stand anywhere a line
// starts, and a layout may be spelled in full where a constructor makes it.
TEST(MidText, ReadsTextWrittenByHand) {
  // All of these are accepted: blanks inside the shape and around ':', '->' and the parentheses, a
  // tab-only line, a comment after the version, and a final comment with no newline.
  constexpr std::string_view kText =
      "vorn.mid 1   # lowered by hand\n"
      "\n"
      "cost 3\n"
      "# inputs\n"
      "input \"a\" Host $0\n"
      "value $0 [ 4 ,4 ] F32 : layout(RowMajor, Rows, 2, Contiguous, 8) of %0\n"
      "value $1 [4, 4] F16:row_major(Rows,2) of %0\n"
      "   $1 = CastPrecision F32->F16 ( $0 ) cost 3 for @0\n"
      "\t\n"
      "outputs ($1)   # done\n"
      "# trailing comment";
  // layout(RowMajor, Rows, 2, Contiguous, 8) reads as the same Layout that row_major(Rows, 2)
  // builds, so the handwritten F32 value equals f32(row_major(...)).
  const MidGraph expected{{{"a", GraphInputKind::Host, MidValueId{0}}},
                          {testing::value(0, {4, 4}, f32(row_major(Sharding::Rows, 2)), 0),
                           testing::value(1, {4, 4}, f16(row_major(Sharding::Rows, 2)), 0)},
                          {testing::cast(0, 0, 1, Precision::F32{}, Precision::F16{}, 3)},
                          ids({1}),
                          3};
  EXPECT_THAT(parse(kText), IsOkAndHolds(expected));
}

struct FormatCase {
  TensorFormat format;
  std::string text;
};

// Each case must print as its text and read back equal. The field edges covered are scales -128
// and 127, tile count 0 and the value 65535. Changing one field of a constructor's layout, as
// `aligned` and `left_columns` do, makes the printer fall back to the full layout(...) notation,
// as it also does for the last two cases.
TEST(FormatNotation, PrintsAndReadsEveryKindOfLayout) {
  Layout aligned = row_major(Sharding::Heads, 2);
  aligned.alignment = 16;
  Layout left_columns = amp_left(16, 4);
  left_columns.sharding = Sharding::Columns;
  const FormatCase cases[] = {
      {f16(row_major(Sharding::Rows, 4)), "F16:row_major(Rows,4)"},
      {f32(row_major(Sharding::Replicated, 0)), "F32:row_major(Replicated,0)"},
      {TensorFormat{Precision::F8F143{-128}, amp_left(65535, 1)}, "F8F143(-128):amp_left(65535,1)"},
      {TensorFormat{Precision::F8F143{127}, amp_right(8, 2)}, "F8F143(127):amp_right(8,2)"},
      {f16(amp_output(65535)), "F16:amp_output(65535)"},
      {f16(aligned), "F16:layout(RowMajor,Heads,2,Contiguous,16)"},
      {f32(left_columns), "F32:layout(Left(16),Columns,4,Contiguous,8)"},
      {f16(kOddRight), "F16:layout(Right(16,32),Columns,4,Interleaved(4),8)"},
      {f16(Layout{AmpOrder{AmpOrder::Output{8}}, Sharding::Rows, 4, Storage::Contiguous{}, 8}),
       "F16:layout(Output(8),Rows,4,Contiguous,8)"},
  };
  for (const auto& [format, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(print(format), text);
    EXPECT_THAT(parse_format(text), IsOkAndHolds(format));
  }
}

// A text and the error it must give: line, 1-based column and message.
struct ErrorCase {
  std::string_view text;
  ParseError error;
};

// Runs each case through `read`, so one helper serves both parse_format and parse; SCOPED_TRACE
// names the text that failed.
void expect_errors(std::span<const ErrorCase> cases, auto read) {
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    EXPECT_THAT(read(text), FailsWith(error));
  }
}

// Columns point at the offending token. In "F8F143(128)" the scale starts at column 8, after the
// seven characters of "F8F143(". A number outside its field is reported with the accepted range.
// Anything after a complete format is refused.
TEST(FormatNotation, ReportsWhatWasExpectedAndFound) {
  const ErrorCase cases[] = {
      {"", {1, 1, "expected a precision (F16, F32 or F8F143(scale)), found end of input"}},
      {"F64:row_major(Rows,4)", {1, 1, "expected a precision (F16, F32 or F8F143(scale)), found 'F64'"}},
      {"F16 row_major(Rows, 4)", {1, 5, "expected ':' between the precision and the layout, found 'row_major'"}},
      {"F8F143(128):amp_output(4)", {1, 8, "a scale from -128 to 127, found '128'"}},
      {"F8F143:amp_output(4)", {1, 7, "expected '(' after F8F143, found ':'"}},
      {"F16:rowmajor(Rows,4)",
       {1, 5, "expected a layout (row_major, amp_left, amp_right, amp_output or layout), found 'rowmajor'"}},
      {"F16:row_major(Row,4)", {1, 15, "expected a sharding (Replicated, Rows, Columns or Heads), found 'Row'"}},
      {"F16:row_major(Rows,65536)", {1, 20, "a 16-bit number of at most 65535, found '65536'"}},
      {"F16:amp_left(16)", {1, 16, "expected ',' in amp_left(inner,tile_count), found ')'"}},
      {"F16:amp_output(4", {1, 17, "expected ')' in amp_output(tile_count), found end of input"}},
      {"F16:layout(Left,Rows,4,Contiguous,8)", {1, 16, "expected '(' after Left, found ','"}},
      {"F16:layout(RowMajor,Rows,4,Packed,8)",
       {1, 28, "expected a storage (Contiguous or Interleaved), found 'Packed'"}},
      {"F16:layout(RowMajor,Rows,4,Contiguous)",
       {1, 38, "expected ',' in layout(order,sharding,tile_count,storage,alignment), found ')'"}},
      {"F16:amp_output(4) F32", {1, 19, "expected end of input after the format, found 'F32'"}},
  };
  expect_errors(cases, [](std::string_view text) { return parse_format(text); });
}

// A valid graph text with `line` in place of its operation line.
constexpr std::string_view kHeader =
    "vorn.mid 1\n"
    "cost 0\n"
    "input \"a\" Host $0\n"
    "value $0 [2] F16:row_major(Rows,1) of %0\n";

TEST(MidText, ReportsMalformedTextsAtTheirPlace) {
  const ErrorCase cases[] = {
      {"", {1, 1, "expected 'vorn.mid 1' on the first line, found end of input"}},
      {"# vorn.mid 1\n", {1, 13, "expected 'vorn.mid 1' on the first line, found end of line"}},
      {"vorn.graph 1\n", {1, 1, "expected 'vorn.mid 1' on the first line, found 'vorn.graph'"}},
      {"vorn.mid 2\ncost 0\noutputs ()\n", {1, 10, "unsupported version 2, expected 1"}},
      {"vorn.mid\n", {1, 9, "expected a version number, found end of line"}},
      {"vorn.mid 1 2\n", {1, 12, "expected end of line after the version, found '2'"}},
      {"vorn.mid 1\noutputs ()\n", {2, 1, "expected 'cost' (the graph's estimated cost), found 'outputs'"}},
      {"vorn.mid 1\ncost 18446744073709551616\n",
       {2, 6,
        "a cost of at most 18446744073709551615, found "
        "'18446744073709551616'"}},
      {"vorn.mid 1\ncost 0\ninput a Host $0\n", {3, 7, "expected a quoted input name, found 'a'"}},
      {"vorn.mid 1\ncost 0\ninput \"a\nb\" Host $0\n", {3, 7, "unterminated string"}},
      {"vorn.mid 1\ncost 0\ninput \"a\" Device $0\n",
       {3, 11,
        "expected an input kind (Host or Parameter), found "
        "'Device'"}},
      {"vorn.mid 1\ncost 0\ninput \"a\" Host $0\noutputs ()\n", {3, 16, "unknown value $0"}},
      {"vorn.mid 1\ncost 0\nvalue $1 [2] F16:row_major(Rows,1) of %0\n",
       {3, 7, "expected $0 (values are numbered in order), found $1"}},
      {"vorn.mid 1\ncost 0\nvalue $0 [2,] F16:row_major(Rows,1) of %0\n", {3, 13, "expected an extent, found ']'"}},
      {"vorn.mid 1\ncost 0\nvalue $0 [2] F16:row_major(Rows,1) %0\n",
       {3, 36, "expected 'of' after the format, found '%'"}},
      {"vorn.mid 1\ncost 0\nvalue $0 [2] F16:row_major(Rows,1) of 0\n",
       {3, 39, "expected '%' before the graph value, found '0'"}},
      {"vorn.mid 1\ncost 0\nvalue $0 [2] F16:row_major(Rows,1) of %4294967296\n",
       {3, 40, "a graph value number of at most 4294967295, found '4294967296'"}},
      {"vorn.mid 1\ncost 0\ninput \"a\" Host $0\nvalue $0 [2] F16:row_major(Rows,1) of %0\n",
       {5, 1, "expected an operation or 'outputs', found end of input"}},
      {"vorn.mid 1\ncost 0\noutputs ()\ninput \"a\" Host $0\n",
       {4, 1, "expected end of input after the outputs, found 'input'"}},
      {"vorn.mid 1\ncost 0\nvalue $0 [2] F16:row_major(Rows,1) of %0\ninput \"a\" Host $0\noutputs ($0)\n",
       {4, 1, "expected an operation or 'outputs', found 'input'"}},
      {"vorn.mid 1\ncost 0\noutputs ($0)\n", {3, 10, "unknown value $0"}},
      {"vorn.mid 1\ncost 0\nvalue $0 [2] F16:row_major(Rows,1) of %0\noutputs ($0\n",
       {4, 12, "expected ',' or ')' after a value, found end of line"}},
  };
  expect_errors(cases, [](std::string_view text) { return parse(text); });
}

TEST(MidText, ReportsMalformedOperationsAtTheirPlace) {
  struct OperationCase {
    std::string_view lines;  // after kHeader, which ends on line 4
    ParseError error;
  };
  const OperationCase cases[] = {
      {"$0 = Mul ($0)  cost 1\n",
       {5, 6,
        "expected an operation kind (Gemm, Gelu, Add, FlashAttention, CastPrecision, Rearrange or Repeat), found "
        "'Mul'"}},
      {"$1 = Add ($0)  cost 1\n", {5, 1, "unknown value $1"}},
      {"$0 Add ($0)  cost 1\n", {5, 4, "expected '=' after the results, found 'Add'"}},
      {"$0 = Add $0  cost 1\n", {5, 10, "expected '(' before the operands, found '$'"}},
      {"$0 = Add ($0 $0)  cost 1\n", {5, 14, "expected ',' or ')' after a value, found '$'"}},
      {"$0 = Add ($0)\n", {5, 14, "expected 'cost' after the operands, found end of line"}},
      {"$0 = Add ($0)  cost 1  for 3\n", {5, 28, "expected '@' after for, found '3'"}},
      {"$0 = Add ($0)  cost 1  for @\n", {5, 29, "expected an operation number, found end of line"}},
      {"$0 = Add ($0)  cost 1  yes\n", {5, 24, "expected end of line after the operation, found 'yes'"}},
      {"$0 = Gemm(F16, F32) ($0)  cost 1\n", {5, 16, "expected 'acc' in Gemm(multiply, acc accumulate), found 'F32'"}},
      {"$0 = Gemm(F16, acc F8F143(0)) ($0)  cost 1\n",
       {5, 20, "expected an accumulation precision (F16 or F32), found 'F8F143'"}},
      {"$0 = CastPrecision F16 F32 ($0)  cost 1\n", {5, 24, "expected '->' between the precisions, found 'F32'"}},
      {"$0 = Rearrange amp_output(1) => row_major(Rows,1) ($0)  cost 1\n",
       {5, 30, "expected '->' between the layouts, found '='"}},
      {"Repeat 2 carried 0 invariant 0 ()  cost 0\n", {5, 8, "expected 'x' before the iteration count, found '2'"}},
      {"Repeat x2 carried 0 ()  cost 0\n", {5, 21, "expected 'invariant' after the carried count, found '('"}},
      {"Repeat x2 carried 0 invariant 0 iterating ()  cost 0\n", {5, 43, "expected '[' after iterating, found '('"}},
      {"Repeat x4294967296 carried 0 invariant 0 ()  cost 0\n",
       {5, 9, "an iteration count of at most 4294967295, found '4294967296'"}},
      {"Repeat x1 carried 0 invariant 0 ()  cost 0\nyield ()\n",
       {6, 1, "expected 'body' after a Repeat operation, found 'yield'"}},
      {"Repeat x1 carried 0 invariant 0 ()  cost 0\n  body ()  cost 0\noutputs ()\n",
       {7, 1, "expected an operation or 'yield', found 'outputs'"}},
      {"Repeat x1 carried 0 invariant 0 ()  cost 0\n  body ()  cost 0\n",
       {7, 1, "expected an operation or 'yield', found end of input"}},
      {"yield ()\n", {5, 1, "expected an operation or 'outputs', found 'yield'"}},
      {"Repeat x1 carried 0 invariant 0 ()  cost 0\n  body ($1)  cost 0\n", {6, 9, "unknown value $1"}},
  };
  // kHeader is copied and the snippet appended, so every error's line counts from the header's
  // four lines.
  for (const auto& [lines, error] : cases) {
    SCOPED_TRACE(lines);
    std::string text(kHeader);
    text += lines;
    EXPECT_THAT(parse(text), FailsWith(error));
  }
}

// Counts and costs are read as numbers, never as sizes to reserve: the largest ones cost nothing.
TEST(MidText, HugeCountsAreOnlyNumbers) {
  constexpr std::string_view kText =
      "vorn.mid 1\n"
      "cost 18446744073709551615\n"
      "Repeat x4294967295 carried 18446744073709551615 invariant 4000000000 ()  cost 0\n"
      "  body ()  cost 18446744073709551615\n"
      "  yield ()\n"
      "outputs ()\n";
  const auto graph = parse(kText);
  ASSERT_THAT(graph, IsOk());
  const auto& loop = std::get<MidRepeat>(graph->operations.at(0).kind.alternative);
  EXPECT_EQ(loop.count, 4294967295u);
  // A carried count far beyond the loop's zero operands is still read as written. Reading checks
  // each number against its field, not against the loop's shape.
  EXPECT_EQ(loop.carried_inputs, 18446744073709551615u);
  EXPECT_EQ(loop.invariant_inputs, 4000000000u);
  // Printing gives the same bytes back, including the saturated costs.
  EXPECT_EQ(print(*graph), kText);
}

// `depth` loops, each the only operation of the body around it.
std::string nested_text(std::size_t depth) {
  std::string text = "vorn.mid 1\ncost 0\n";
  // Each level adds two unindented lines, a Repeat and then its body. All the yields follow,
  // closing the innermost loop first.
  for (std::size_t level = 0; level < depth; ++level)
    text += "Repeat x1 carried 0 invariant 0 ()  cost 0\nbody ()  cost 0\n";
  for (std::size_t level = 0; level < depth; ++level) text += "yield ()\n";
  return text + "outputs ()\n";
}

TEST(MidText, ReadsNestsUpToTheDepthLimitAndRejectsDeeperOnes) {
  const auto deepest = parse(nested_text(kMaxLoopDepth));
  ASSERT_THAT(deepest, IsOk());
  // Printed with the nest's indentation, which stops growing at 64 blanks.
  const std::string printed = print(*deepest);
  // The deepest body and yield lines sit at exactly 64 blanks and no line has more. A nest of
  // kMaxLoopDepth therefore never prints lines of thousands of blanks.
  EXPECT_THAT(printed, ::testing::HasSubstr("\n" + std::string(64, ' ') + "body ()  cost 0\n" + std::string(64, ' ') +
                                            "yield ()\n"));
  EXPECT_THAT(printed, ::testing::Not(::testing::HasSubstr(std::string(65, ' '))));
  // Indentation carries no meaning for reading, so the capped text still reads back equal.
  EXPECT_THAT(parse(printed), IsOkAndHolds(*deepest));

  // Loop 1001 opens on line 3 + 2 * 1000.
  EXPECT_THAT(parse(nested_text(kMaxLoopDepth + 1)),
              FailsWith(ParseError{2003, 1, "loops nested more than 1000 deep"}));
  // A nest of 100000 fails at the same place. Reading stops at the first loop past the limit and
  // goes no deeper.
  EXPECT_THAT(parse(nested_text(100'000)), FailsWith(ParseError{2003, 1, "loops nested more than 1000 deep"}));
}

// Random graphs of every record, without any of lowering's regularities: values numbered densely,
// every reference to one of them, loops nested a few deep.
class RandomMidGraph {
 public:
  explicit RandomMidGraph(std::uint32_t seed) : random_(seed) {}

  // Values come first, and values_ is set before any id() call, so every input, operand, result
  // and output names one of the drawn values.
  MidGraph make() {
    MidGraph graph;
    const std::uint32_t values = 1 + below(12);
    for (std::uint32_t n = 0; n < values; ++n) {
      graph.values.push_back(MidValue{MidValueId{n}, TensorType{shape(), format()}, ValueId{number()}});
    }
    values_ = values;
    for (std::uint32_t n = below(3); n > 0; --n) {
      graph.inputs.push_back(MidInput{name(), below(2) == 0 ? GraphInputKind::Host : GraphInputKind::Parameter, id()});
    }
    graph.operations = operations(0);
    graph.outputs = id_list(3);
    graph.estimated_cost = cost();
    return graph;
  }

 private:
  // Uniform in [0, bound). bound must be positive, since 0 - 1 wraps to the whole 32-bit range.
  std::uint32_t below(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
  }
  // Small numbers mostly, and the edges of the field now and then.
  std::uint32_t number() {
    // One draw in four takes an edge from the list; the rest fall in 0 to 39.
    const std::uint32_t edges[] = {0, 1, 16, 65535, 4294967295u};
    return below(4) == 0 ? edges[below(5)] : below(40);
  }
  // 65535 one time in five, otherwise 0 to 32.
  std::uint16_t u16() { return static_cast<std::uint16_t>(below(5) == 0 ? 65535 : below(33)); }
  // The saturated maximum one time in six, otherwise under 1000.
  std::uint64_t cost() { return below(6) == 0 ? 18446744073709551615u : below(1000); }
  MidValueId id() { return MidValueId{below(values_)}; }
  std::vector<MidValueId> id_list(std::uint32_t most) {
    // 0 to `most` entries, each naming any declared value, with repeats allowed.
    std::vector<MidValueId> list(below(most + 1), MidValueId{0});
    for (auto& entry : list) entry = id();
    return list;
  }
  std::string name() {
    // Names of up to five bytes from this set. Quoting must round-trip quotes, backslashes,
    // control and NUL bytes, '#', '$', blanks and bytes above 0x7f.
    const char pieces[] = {'a', 'Z', '"', '\\', '\n', '\t', '\0', '\x7f', '\x01', '#', ' ', '\xc3', '\xa9', '$'};
    std::string text(below(6), ' ');
    for (char& c : text) c = pieces[below(sizeof pieces)];
    return text;
  }
  graph::TensorShape shape() {
    // Zero to three extents; zero extents give a scalar, printed as [].
    std::vector<std::uint32_t> extents(below(4));
    for (auto& extent : extents) extent = number();
    return graph::TensorShape(std::move(extents));
  }
  Precision precision() {
    switch (below(3)) {
      case 0:
        // below(256) - 128 wraps in unsigned arithmetic, and the cast brings it back into -128 to
        // 127. A draw of 0 gives -128, and 255 gives 127.
        return Precision::F8F143{static_cast<std::int8_t>(below(256) - 128)};
      case 1:
        return Precision::F16{};
      default:
        return Precision::F32{};
    }
  }
  AccumulationPrecision accumulation() {
    return below(2) == 0 ? AccumulationPrecision::F16 : AccumulationPrecision::F32;
  }
  // The constructors' layouts half of the time, so that both notations are printed.
  Layout layout() {
    // The four shardings are drawn by their numeric value, 0 to 3.
    const auto sharding = static_cast<Sharding>(below(4));
    const std::uint16_t tiles = u16();
    // Cases 0 to 3 of 8 use a constructor. The rest build a Layout field by field, which may or
    // may not match one.
    switch (below(8)) {
      case 0:
        return row_major(sharding, tiles);
      case 1:
        return amp_left(u16(), tiles);
      case 2:
        return amp_right(u16(), tiles);
      case 3:
        return amp_output(tiles);
      default:
        break;
    }
    const ElementOrder orders[] = {ElementOrder::RowMajor{}, AmpOrder{AmpOrder::Left{u16()}},
                                   AmpOrder{AmpOrder::Right{u16(), u16()}}, AmpOrder{AmpOrder::Output{u16()}}};
    const Storage storage = below(2) == 0 ? Storage{Storage::Contiguous{}} : Storage{Storage::Interleaved{u16()}};
    return Layout{orders[below(4)], sharding, tiles, storage, u16()};
  }
  TensorFormat format() { return {precision(), layout()}; }
  MidOperationKind kind(std::size_t depth) {
    // Repeat is case 7 and is reachable only while depth is below 3, which bounds the nesting.
    // Casts take two of the eight cases.
    switch (below(depth < 3 ? 8 : 7)) {
      case 0:
        return MidKernel{MidKernel::Gemm{precision(), accumulation()}};
      case 1:
        return MidKernel{MidKernel::Gelu{}};
      case 2:
        return MidKernel{MidKernel::Add{}};
      case 3:
        return MidKernel{MidKernel::FlashAttention{accumulation()}};
      case 4:
      case 5:
        return MidOperationKind::CastPrecision{precision(), precision()};
      case 6:
        return MidOperationKind::Rearrange{layout(), layout()};
      default: {
        std::vector<std::vector<MidValueId>> iterated(below(3));
        for (auto& sequence : iterated) sequence = id_list(3);
        // Carried and invariant counts need not match any operand list; they range from 0 up to
        // the largest size_t.
        const std::size_t counts[] = {0, 1, 2, 18446744073709551615u};
        return MidRepeat{number(), counts[below(4)], counts[below(4)], std::move(iterated),
                         MidRegion{id_list(3), operations(depth + 1), id_list(2), cost()}};
      }
    }
  }
  std::vector<MidOperation> operations(std::size_t depth) {
    // Up to five operations at the top level and up to two in a body. Each operation's fields are
    // then drawn in place below.
    std::vector<MidOperation> list(below(depth == 0 ? 6 : 3),
                                   MidOperation{std::nullopt, {}, {}, MidKernel{MidKernel::Add{}}, 0});
    for (auto& operation : list) {
      // Three operations in four name a source.
      if (below(4) != 0) operation.source = OperationId{number()};
      operation.inputs = id_list(3);
      operation.results = id_list(2);
      operation.kind = kind(depth);
      operation.estimated_cost = cost();
    }
    return list;
  }

  std::mt19937 random_;
  // make() always sets it to between 1 and 12, so id() never draws below(0).
  std::uint32_t values_ = 1;
};

// A graph must read back equal to itself, and its reprint must match the first text byte for byte,
// so the printed form is canonical.
void expect_round_trip(const MidGraph& graph) {
  const std::string text = print(graph);
  const auto parsed = parse(text);
  ASSERT_THAT(parsed, IsOkAndHolds(graph)) << text;
  EXPECT_EQ(print(*parsed), text);
}

TEST(MidTextRoundTrip, RandomGraphsComeBackEqual) {
  // A fixed seed keeps the 300 graphs the same on every run.
  RandomMidGraph random(20261212);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    expect_round_trip(random.make());
    // Stops at the first failing round so that one failure is not followed by hundreds more.
    if (::testing::Test::HasFailure()) return;
  }
}

// Random graphs built with the graph's builders (inputs, kernels, sequences and loops over them),
// lowered with the toy model under random input formats.
class RandomLowering {
 public:
  explicit RandomLowering(std::uint32_t seed) : random_(seed) {}

  // Inputs come first, each given a random format in the config. Then up to seven steps add
  // kernels or loops over the values made so far. A builder that refuses its operands adds
  // nothing. Lowering may still reject the graph, and make returns that result as it is.
  std::expected<MidGraph, LoweringError> make() {
    graph::ComputeGraph graph;
    std::vector<ValueId> values;
    // One tile count from 1 to 8 serves both the config and every input layout.
    const std::uint16_t tiles = static_cast<std::uint16_t>(1 + below(8));
    LoweringConfig config{tiles};
    for (std::uint32_t n = 1 + below(4); n > 0; --n) {
      const auto dims = square();
      const auto input = below(2) == 0 ? graph.host_input("in" + std::to_string(n), dims)
                                       : graph.parameter("p" + std::to_string(n), dims);
      values.push_back(*input);
      config = std::move(config).with_input(*input, input_format(tiles));
    }
    for (std::uint32_t n = below(8); n > 0; --n) {
      const ValueId a = pick(values);
      const ValueId b = pick(values);
      // A placeholder that every kernel case overwrites before the check; the loop case continues
      // before reaching it.
      std::expected<ValueId, graph::GraphError> result = std::unexpected(graph::GraphError::EmptyRepeat{});
      switch (below(5)) {
        case 0:
          result = graph.gemm(a, b);
          break;
        case 1:
          result = graph.add(a, b);
          break;
        case 2:
          result = graph.inferred_result(graph::OperationKind::Gelu{}, {a});
          break;
        case 3:
          result = graph.flash_attention(a, b, pick(values));
          break;
        default:
          loop(graph, values);
          continue;
      }
      // Only results the builder accepted join the pool, so later picks always name real values.
      if (result) values.push_back(*result);
    }
    std::vector<ValueId> outputs{pick(values)};
    if (below(2) == 0) outputs.push_back(pick(values));
    (void)graph.set_outputs(outputs);
    return lower(graph, config, ToyCostModel{});
  }

 private:
  std::uint32_t below(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
  }
  // values always holds at least the first input, so the bound is never 0.
  ValueId pick(const std::vector<ValueId>& values) { return values[below(static_cast<std::uint32_t>(values.size()))]; }
  // One shape mostly, so that operations fit together and sequences form.
  std::vector<std::uint32_t> square() {
    // [8, 16] one time in five, [16, 16] otherwise.
    return below(5) == 0 ? std::vector<std::uint32_t>{8, 16} : std::vector<std::uint32_t>{16, 16};
  }
  TensorFormat input_format(std::uint16_t tiles) {
    // Any of three precisions and four layouts, all using the config's tile count.
    const Precision precisions[] = {Precision::F16{}, Precision::F32{}, Precision::F8F143{-2}};
    const Layout layouts[] = {row_major(Sharding::Rows, tiles), row_major(Sharding::Replicated, tiles),
                              amp_left(16, tiles), amp_right(16, tiles)};
    return {precisions[below(3)], layouts[below(4)]};
  }

  // A loop carrying one or two values over a sequence of same-shaped values, its body applying a
  // kernel or two to the carried value and the sequence's element.
  void loop(graph::ComputeGraph& graph, std::vector<ValueId>& values) {
    const ValueId carried = pick(values);
    const auto shape = graph.value_shape(carried);
    // A value whose shape the graph cannot give ends this step before anything is built.
    if (!shape) return;
    std::vector<ValueId> same;
    // `same` includes the carried value itself, so it is never empty.
    for (const ValueId v : values) {
      if (graph.value_shape(v) == shape) same.push_back(v);
    }
    std::vector<graph::ValueSequenceId> iterated;
    // Two loops in three iterate a sequence of all the same-shaped values. If the graph refuses
    // the sequence, the loop iterates nothing.
    if (below(3) != 0) {
      const auto sequence = graph.value_sequence("s", same);
      if (sequence) iterated.push_back(*sequence);
    }
    // Half the loops also get one invariant of the carried value's shape.
    const std::vector<ValueId> invariants = below(2) == 0 ? std::vector<ValueId>{} : std::vector<ValueId>{pick(same)};
    const std::uint32_t steps = 1 + below(3);
    const std::uint32_t choice = below(3);
    const auto results = graph.repeat(
        1 + below(3), std::span<const ValueId>(&carried, 1), invariants, iterated,
        [&](graph::RegionBuilder& body,
            const graph::RepeatArguments& arguments) -> std::expected<std::vector<ValueId>, graph::GraphError> {
          ValueId state = arguments.carried[0];
          // The second operand is the sequence element if there is one, else the invariant, else
          // the carried value itself.
          const ValueId other = !arguments.iterated.empty()     ? arguments.iterated[0]
                                : !arguments.invariants.empty() ? arguments.invariants[0]
                                                                : state;
          for (std::uint32_t step = 0; step < steps; ++step) {
            const graph::OperationKind kinds[] = {graph::OperationKind::Add{}, graph::OperationKind::Gemm{},
                                                  graph::OperationKind::Gelu{}};
            // Choice 2 is Gelu, which takes one operand; Add and Gemm take the state and `other`.
            const auto next = choice == 2 ? body.inferred_result(kinds[2], {state})
                                          : body.inferred_result(kinds[choice], {state, other});
            // A step the body builder refuses fails the whole repeat, and nothing is added to
            // `values`.
            if (!next) return std::unexpected(next.error());
            state = *next;
          }
          return std::vector<ValueId>{state};
        });
    if (results) values.insert(values.end(), results->begin(), results->end());
  }

  std::mt19937 random_;
};

TEST(MidTextRoundTrip, LoweredGraphsComeBackEqual) {
  RandomLowering random(7);
  int lowered = 0;
  int loops = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto graph = random.make();
    // Graphs that fail to lower are skipped. Still, more than 150 of the 200 must lower, and more
    // than 50 top-level loops must appear among them.
    if (!graph) continue;
    ++lowered;
    for (const MidOperation& operation : graph->operations)
      loops += std::holds_alternative<MidRepeat>(operation.kind.alternative);
    expect_round_trip(*graph);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(lowered, 150);  // the generator keeps producing graphs that lower
  EXPECT_GT(loops, 50);     // and loops among them
}

// The example file: a block of two matrix products, an activation and a residual addition,
// repeated over a sequence of two weights, with its input in F32 (so the lowering casts it).
graph::ComputeGraph block() {
  graph::ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {16, 16});
  const ValueId w0 = *graph.parameter("w.0", {16, 16});
  const ValueId w1 = *graph.parameter("w.1", {16, 16});
  const auto weights = *graph.value_sequence("w", {w0, w1});
  const auto state = graph.repeat(
      2, {x}, {}, {weights},
      [](graph::RegionBuilder& body,
         const graph::RepeatArguments& arguments) -> std::expected<std::vector<ValueId>, graph::GraphError> {
        // Each iteration multiplies the state by the current weight, applies Gelu and adds the
        // state back. The dereferences rely on these [16, 16] operands fitting together.
        const ValueId product = *body.gemm(arguments.carried[0], arguments.iterated[0]);
        const ValueId active = *body.inferred_result(graph::OperationKind::Gelu{}, {product});
        return std::vector<ValueId>{*body.inferred_result(graph::OperationKind::Add{}, {active, arguments.carried[0]})};
      });
  EXPECT_THAT(graph.set_outputs(*state), IsOk());
  return graph;
}

// Value ids 0, 1 and 2 are x, w.0 and w.1; only x is F32.
LoweringConfig block_config() {
  const Layout rows = row_major(Sharding::Rows, 4);
  return LoweringConfig{4}
      .with_input(ValueId{0}, f32(rows))
      .with_input(ValueId{1}, f16(rows))
      .with_input(ValueId{2}, f16(rows));
}

TEST(MidText, TheExampleFileIsTheBlocksLoweringAsPrinted) {
  // Opened in binary so that the text compares byte for byte, line endings included.
  std::ifstream file(VORN_EXAMPLES_DIR "/formats/block.mid", std::ios::binary);
  ASSERT_TRUE(file) << "cannot open block.mid";
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto lowered = lower(block(), block_config(), ToyCostModel{});
  ASSERT_THAT(lowered, IsOk());
  // Both directions are checked: the file reads as the lowering, and the lowering prints as the
  // file.
  EXPECT_THAT(parse(text), IsOkAndHolds(*lowered));
  EXPECT_EQ(print(*lowered), text);
}

}  // namespace
}  // namespace vorn_codegen::mid

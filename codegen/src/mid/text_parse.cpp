// The parser of the lowered graph's text: a reader on the shared Scanner, one function per rule
// of the grammar. Loop bodies are read with an explicit stack of open loops, so nesting costs no
// call depth; the depth is still capped (kMaxLoopDepth), the deepest nest lowering produces.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vorn/codegen/mid/text.hpp"

namespace vorn_codegen::mid {
namespace {

using vorn::support::Parsed;
using vorn::support::ParseError;
using vorn::support::Scanner;

// Where a token starts, for errors found after reading it.
struct Mark {
  std::size_t line;
  std::size_t column;
};

// Builds an error at a saved position instead of the scanner's current one. It serves errors found
// only after a whole token is read, such as a version other than 1 or a value number past the
// table.
std::unexpected<ParseError> fail_at(Mark at, std::string message) {
  return std::unexpected(ParseError{at.line, at.column, std::move(message)});
}

// Pieces joined into one message (no `"literal" + std::string`, which g++ 12 misreports).
std::string join(std::initializer_list<std::string_view> pieces) {
  // Appends each piece in order, so {"unknown value $", "7"} gives "unknown value $7".
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

// Moves the error out of a failed result so it can be returned as a result of another type. Call
// it only on a result that holds an error; every caller tests the result first.
template <class T>
std::unexpected<ParseError> failed(Parsed<T>& result) {
  return std::unexpected(std::move(result.error()));
}

// These are the bounds given to the scanner's number reads. A number above the bound fails inside
// the scanner, so the static_casts that follow those reads never truncate.
constexpr std::uint64_t kU16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kSize = std::numeric_limits<std::size_t>::max();

// Holds the scanner and the count of declared values. Each read_ method consumes the text of one
// rule and returns its value or the first error, which callers pass up unchanged through failed.
// Nothing recovers, so parsing stops at the first error.
class Reader {
 public:
  explicit Reader(std::string_view text) noexcept : scan_(text) {}

  // Reads a precision, a ':' and a layout, for example "F16:row_major(Replicated,1)". It is used
  // on its own by parse_format and inside every value line by read_value.
  Parsed<TensorFormat> format() {
    auto precision = read_precision();
    if (!precision) return failed(precision);
    if (auto colon = scan_.expect(":", "between the precision and the layout"); !colon) return failed(colon);
    auto layout = read_layout();
    if (!layout) return failed(layout);
    return TensorFormat{*precision, *layout};
  }

  // Trailing blank lines are allowed; any other remaining text fails with `context` naming where
  // it was found.
  Parsed<void> end(std::string_view context) {
    scan_.skip_empty_lines();
    if (!scan_.at_end()) return scan_.fail_expected("end of input", context);
    return {};
  }

  // The sections come in a fixed order: version, cost, inputs, values, operations, outputs. Until
  // the value table is read, values_ is 0 and read_reference would reject every number. Inputs
  // therefore read their values with read_name and are checked later against the table.
  Parsed<MidGraph> graph() {
    MidGraph graph;
    if (auto version = read_version(); !version) return failed(version);
    scan_.skip_empty_lines();
    if (auto keyword = scan_.expect_keyword("cost", "(the graph's estimated cost)"); !keyword) return failed(keyword);
    auto cost = scan_.unsigned_number(kU64, "a cost");
    if (!cost) return failed(cost);
    graph.estimated_cost = *cost;
    if (auto line = scan_.line_end("after the cost"); !line) return failed(line);
    // Inputs name values declared after them: their numbers are checked once the values are read.
    std::vector<Mark> input_marks;
    while (next_is("input")) {
      auto input = read_input(input_marks);
      if (!input) return failed(input);
      graph.inputs.push_back(std::move(*input));
    }
    while (next_is("value")) {
      auto value = read_value(graph.values.size());
      if (!value) return failed(value);
      graph.values.push_back(std::move(*value));
    }
    // Set before the operations are read, since read_reference compares every operand and result
    // against it.
    values_ = graph.values.size();
    // read_input pushes one mark per input, so input_marks[i] is the position of graph.inputs[i]'s
    // `$n`.
    for (std::size_t i = 0; i < graph.inputs.size(); ++i) {
      if (graph.inputs[i].value.index() >= values_) return unknown(input_marks[i], graph.inputs[i].value);
    }
    // Consumes everything up to and including the `outputs` keyword, so the output list is read
    // right after it.
    if (auto operations = read_operations(graph.operations); !operations) return failed(operations);
    auto outputs = read_references("(", ")", "after outputs");
    if (!outputs) return failed(outputs);
    graph.outputs = std::move(*outputs);
    if (auto line = scan_.line_end("after the outputs"); !line) return failed(line);
    if (auto done = end("after the outputs"); !done) return failed(done);
    return graph;
  }

 private:
  // Skips blanks first, so the mark is the next token's first character and not the end of the
  // previous one.
  Mark mark() {
    scan_.skip_blanks();
    return {scan_.line(), scan_.column()};
  }

  // Whether the next line starts with `word`, consuming it if so.
  bool next_is(std::string_view word) {
    // Blank lines are skipped before each section keyword, so they may separate any lines.
    scan_.skip_empty_lines();
    return scan_.accept_keyword(word);
  }

  static std::unexpected<ParseError> unknown(Mark at, MidValueId id) {
    return fail_at(at, join({"unknown value $", std::to_string(id.index())}));
  }

  // The version line must be the first line: a reader of another version stops there.
  Parsed<void> read_version() {
    // The file must start with "vorn.mid" followed by a number.
    if (!scan_.accept_keyword("vorn.mid")) return scan_.fail_expected("'vorn.mid 1'", "on the first line");
    const Mark at = mark();
    auto version = scan_.unsigned_number(kU64, "a version number");
    if (!version) return failed(version);
    // For "vorn.mid 2" this reports "unsupported version 2, expected 1" at the number's position.
    if (*version != 1) return fail_at(at, join({"unsupported version ", std::to_string(*version), ", expected 1"}));
    return scan_.line_end("after the version");
  }

  // The bound kU16 makes the narrowing cast exact.
  Parsed<std::uint16_t> u16(std::string_view what) {
    auto number = scan_.unsigned_number(kU16, what);
    if (!number) return failed(number);
    return static_cast<std::uint16_t>(*number);
  }

  Parsed<void> punct(std::string_view literal, std::string_view context) { return scan_.expect(literal, context); }

  // The F8F143 scale must fit an int8_t (-128 to 127). "F8F143(-3)" gives a scale of -3, while
  // "F8F143(200)" fails in the scanner.
  Parsed<Precision> read_precision() {
    if (scan_.accept_keyword("F16")) return Precision{Precision::F16{}};
    if (scan_.accept_keyword("F32")) return Precision{Precision::F32{}};
    if (!scan_.accept_keyword("F8F143")) return scan_.fail_expected("a precision (F16, F32 or F8F143(scale))", {});
    if (auto open = punct("(", "after F8F143"); !open) return failed(open);
    auto scale = scan_.signed_number(std::numeric_limits<std::int8_t>::min(), std::numeric_limits<std::int8_t>::max(),
                                     "a scale");
    if (!scale) return failed(scale);
    if (auto close = punct(")", "after the scale"); !close) return failed(close);
    return Precision{Precision::F8F143{static_cast<std::int8_t>(*scale)}};
  }

  // Only F16 and F32 are accumulation precisions; F8F143 is rejected here.
  Parsed<AccumulationPrecision> read_accumulation() {
    if (scan_.accept_keyword("F16")) return AccumulationPrecision::F16;
    if (scan_.accept_keyword("F32")) return AccumulationPrecision::F32;
    return scan_.fail_expected("an accumulation precision (F16 or F32)", {});
  }

  Parsed<Sharding> read_sharding() {
    if (scan_.accept_keyword("Replicated")) return Sharding::Replicated;
    if (scan_.accept_keyword("Rows")) return Sharding::Rows;
    if (scan_.accept_keyword("Columns")) return Sharding::Columns;
    if (scan_.accept_keyword("Heads")) return Sharding::Heads;
    return scan_.fail_expected("a sharding (Replicated, Rows, Columns or Heads)", {});
  }

  // `count` comma-separated 16-bit numbers (after the opening parenthesis), then ')'.
  template <std::size_t Count>
  Parsed<std::array<std::uint16_t, Count>> u16_arguments(std::string_view call) {
    // Every slot is filled before the array is returned, so the zero initialisation never reaches
    // a caller.
    std::array<std::uint16_t, Count> numbers{};
    for (std::size_t i = 0; i < Count; ++i) {
      // A comma precedes every number but the first, so Count 2 reads "3,4)" as {3, 4}.
      if (i != 0) {
        if (auto comma = punct(",", call); !comma) return failed(comma);
      }
      auto number = u16("a 16-bit number");
      if (!number) return failed(number);
      numbers[i] = *number;
    }
    if (auto close = punct(")", call); !close) return failed(close);
    return numbers;
  }

  // The four forms match the ones write_order prints, so a printed order reads back the same.
  Parsed<ElementOrder> read_order() {
    if (scan_.accept_keyword("RowMajor")) return ElementOrder{ElementOrder::RowMajor{}};
    if (scan_.accept_keyword("Left")) {
      if (auto open = punct("(", "after Left"); !open) return failed(open);
      auto numbers = u16_arguments<1>("in Left(inner)");
      if (!numbers) return failed(numbers);
      return ElementOrder{AmpOrder{AmpOrder::Left{(*numbers)[0]}}};
    }
    if (scan_.accept_keyword("Right")) {
      if (auto open = punct("(", "after Right"); !open) return failed(open);
      auto numbers = u16_arguments<2>("in Right(inner,columns)");
      if (!numbers) return failed(numbers);
      return ElementOrder{AmpOrder{AmpOrder::Right{(*numbers)[0], (*numbers)[1]}}};
    }
    if (scan_.accept_keyword("Output")) {
      if (auto open = punct("(", "after Output"); !open) return failed(open);
      auto numbers = u16_arguments<1>("in Output(columns)");
      if (!numbers) return failed(numbers);
      return ElementOrder{AmpOrder{AmpOrder::Output{(*numbers)[0]}}};
    }
    return scan_.fail_expected("an element order (RowMajor, Left, Right or Output)", {});
  }

  // Interleaved carries its grain in bytes as a 16-bit number.
  Parsed<Storage> read_storage() {
    if (scan_.accept_keyword("Contiguous")) return Storage{Storage::Contiguous{}};
    if (!scan_.accept_keyword("Interleaved")) return scan_.fail_expected("a storage (Contiguous or Interleaved)", {});
    if (auto open = punct("(", "after Interleaved"); !open) return failed(open);
    auto grain = u16_arguments<1>("in Interleaved(grain_bytes)");
    if (!grain) return failed(grain);
    return Storage{Storage::Interleaved{(*grain)[0]}};
  }

  // layout(order,sharding,tile_count,storage,alignment), after "layout(".
  Parsed<Layout> read_full_layout() {
    constexpr std::string_view kCall = "in layout(order,sharding,tile_count,storage,alignment)";
    auto order = read_order();
    if (!order) return failed(order);
    if (auto comma = punct(",", kCall); !comma) return failed(comma);
    auto sharding = read_sharding();
    if (!sharding) return failed(sharding);
    if (auto comma = punct(",", kCall); !comma) return failed(comma);
    auto tiles = u16("a tile count");
    if (!tiles) return failed(tiles);
    if (auto comma = punct(",", kCall); !comma) return failed(comma);
    auto storage = read_storage();
    if (!storage) return failed(storage);
    if (auto comma = punct(",", kCall); !comma) return failed(comma);
    // The alignment is the last argument, and u16_arguments<1> also consumes the closing ')'.
    auto alignment = u16_arguments<1>(kCall);
    if (!alignment) return failed(alignment);
    return Layout{*order, *sharding, *tiles, *storage, (*alignment)[0]};
  }

  // The shorthand forms call the layout constructors. The printer writes a shorthand only when the
  // layout equals what that constructor makes, so reading it back gives an equal layout. Any other
  // layout is written and read in full through "layout(".
  Parsed<Layout> read_layout() {
    if (scan_.accept_keyword("row_major")) {
      if (auto open = punct("(", "after row_major"); !open) return failed(open);
      auto sharding = read_sharding();
      if (!sharding) return failed(sharding);
      if (auto comma = punct(",", "in row_major(sharding,tile_count)"); !comma) return failed(comma);
      auto tiles = u16_arguments<1>("in row_major(sharding,tile_count)");
      if (!tiles) return failed(tiles);
      return row_major(*sharding, (*tiles)[0]);
    }
    if (scan_.accept_keyword("amp_left")) {
      if (auto open = punct("(", "after amp_left"); !open) return failed(open);
      auto numbers = u16_arguments<2>("in amp_left(inner,tile_count)");
      if (!numbers) return failed(numbers);
      return amp_left((*numbers)[0], (*numbers)[1]);
    }
    if (scan_.accept_keyword("amp_right")) {
      if (auto open = punct("(", "after amp_right"); !open) return failed(open);
      auto numbers = u16_arguments<2>("in amp_right(inner,tile_count)");
      if (!numbers) return failed(numbers);
      return amp_right((*numbers)[0], (*numbers)[1]);
    }
    if (scan_.accept_keyword("amp_output")) {
      if (auto open = punct("(", "after amp_output"); !open) return failed(open);
      auto numbers = u16_arguments<1>("in amp_output(tile_count)");
      if (!numbers) return failed(numbers);
      return amp_output((*numbers)[0]);
    }
    if (scan_.accept_keyword("layout")) {
      if (auto open = punct("(", "after layout"); !open) return failed(open);
      return read_full_layout();
    }
    return scan_.fail_expected("a layout (row_major, amp_left, amp_right, amp_output or layout)", {});
  }

  // `$n`, any number.
  Parsed<MidValueId> read_name(std::string_view context) {
    // Accepts any 32-bit number without checking it. It is used where the value table is not read
    // yet (inputs) or where the number is checked in another way (value declarations).
    if (auto sigil = punct("$", context); !sigil) return failed(sigil);
    auto number = scan_.unsigned_number(kU32, "a value number");
    if (!number) return failed(number);
    return MidValueId{static_cast<std::uint32_t>(*number)};
  }

  // `$n` naming a declared value.
  Parsed<MidValueId> read_reference(std::string_view context) {
    // Marked before reading, so an unknown number is reported at its `$`.
    const Mark at = mark();
    auto id = read_name(context);
    if (!id) return failed(id);
    // With three values declared, "$3" fails as "unknown value $3".
    if (id->index() >= values_) return unknown(at, *id);
    return *id;
  }

  // `open` value {"," value} `close`, or `open` `close`.
  Parsed<std::vector<MidValueId>> read_references(std::string_view open, std::string_view close,
                                                  std::string_view context) {
    // "()" yields an empty list. The error text below covers only the closings ")" and "]", the
    // two this reader passes.
    std::vector<MidValueId> ids;
    if (auto opening = punct(open, context); !opening) return failed(opening);
    if (scan_.accept(close)) return ids;
    do {
      auto id = read_reference("in a list of values");
      if (!id) return failed(id);
      ids.push_back(*id);
    } while (scan_.accept(","));
    if (!scan_.accept(close)) return scan_.fail_expected(close == ")" ? "',' or ')'" : "',' or ']'", "after a value");
    return ids;
  }

  Parsed<graph::TensorShape> read_shape() {
    // "[]" gives no extents, and "[2,3]" gives extents 2 and 3.
    std::vector<std::uint32_t> extents;
    if (auto open = punct("[", "before the shape"); !open) return failed(open);
    if (!scan_.accept("]")) {
      do {
        auto extent = scan_.unsigned_number(kU32, "an extent");
        if (!extent) return failed(extent);
        extents.push_back(static_cast<std::uint32_t>(*extent));
      } while (scan_.accept(","));
      if (auto close = punct("]", "after an extent"); !close) return failed(close);
    }
    return graph::TensorShape(std::move(extents));
  }

  // input "name" Host|Parameter $n
  Parsed<MidInput> read_input(std::vector<Mark>& marks) {
    auto name = scan_.quoted_string("a quoted input name");
    if (!name) return failed(name);
    // Host is only a starting value: a missing or unknown kind keyword fails below.
    graph::GraphInputKind kind = graph::GraphInputKind::Host;
    if (scan_.accept_keyword("Parameter")) {
      kind = graph::GraphInputKind::Parameter;
    } else if (!scan_.accept_keyword("Host")) {
      return scan_.fail_expected("an input kind (Host or Parameter)", {});
    }
    // The mark is pushed before the name is read, so marks and graph.inputs stay the same length
    // whenever parsing goes on.
    marks.push_back(mark());
    auto value = read_name("before the input's value");
    if (!value) return failed(value);
    if (auto line = scan_.line_end("after the input"); !line) return failed(line);
    return MidInput{std::move(*name), kind, *value};
  }

  // value $n [extents] format of %g, numbered in order from $0.
  Parsed<MidValue> read_value(std::size_t number) {
    // The value number must equal its position in the table: the third value line must name $2.
    const Mark at = mark();
    auto id = read_name("after value");
    if (!id) return failed(id);
    if (id->index() != number) {
      return fail_at(at, join({"expected $", std::to_string(number), " (values are numbered in order), found $",
                               std::to_string(id->index())}));
    }
    auto shape = read_shape();
    if (!shape) return failed(shape);
    auto format = this->format();
    if (!format) return failed(format);
    if (auto of = scan_.expect_keyword("of", "after the format"); !of) return failed(of);
    // The origin is the number after '%'. It is read as a graph value number and checked against
    // nothing here.
    if (auto sigil = punct("%", "before the graph value"); !sigil) return failed(sigil);
    auto origin = scan_.unsigned_number(kU32, "a graph value number");
    if (!origin) return failed(origin);
    if (auto line = scan_.line_end("after the value"); !line) return failed(line);
    return MidValue{*id, TensorType{std::move(*shape), *format}, graph::ValueId{static_cast<std::uint32_t>(*origin)}};
  }

  // Reads text such as "(F16, acc F32)" that follows the Gemm keyword.
  Parsed<MidKernel> read_gemm() {
    if (auto open = punct("(", "after Gemm"); !open) return failed(open);
    auto multiply = read_precision();
    if (!multiply) return failed(multiply);
    if (auto comma = punct(",", "in Gemm(multiply, acc accumulate)"); !comma) return failed(comma);
    if (auto acc = scan_.expect_keyword("acc", "in Gemm(multiply, acc accumulate)"); !acc) return failed(acc);
    auto accumulate = read_accumulation();
    if (!accumulate) return failed(accumulate);
    if (auto close = punct(")", "in Gemm(multiply, acc accumulate)"); !close) return failed(close);
    return MidKernel{MidKernel::Gemm{*multiply, *accumulate}};
  }

  Parsed<MidKernel> read_flash_attention() {
    if (auto open = punct("(", "after FlashAttention"); !open) return failed(open);
    if (auto acc = scan_.expect_keyword("acc", "in FlashAttention(acc accumulate)"); !acc) return failed(acc);
    auto accumulate = read_accumulation();
    if (!accumulate) return failed(accumulate);
    if (auto close = punct(")", "in FlashAttention(acc accumulate)"); !close) return failed(close);
    return MidKernel{MidKernel::FlashAttention{*accumulate}};
  }

  // Repeat xCOUNT carried N invariant N [iterating [values] ...], after "Repeat".
  Parsed<MidRepeat> read_repeat() {
    // Reads text such as "x4 carried 2 invariant 1 iterating [$5,$6] [$7]".
    if (auto x = punct("x", "before the iteration count"); !x) return failed(x);
    auto count = scan_.unsigned_number(kU32, "an iteration count");
    if (!count) return failed(count);
    if (auto keyword = scan_.expect_keyword("carried", "after the iteration count"); !keyword) return failed(keyword);
    auto carried = scan_.unsigned_number(kSize, "a count of carried inputs");
    if (!carried) return failed(carried);
    if (auto keyword = scan_.expect_keyword("invariant", "after the carried count"); !keyword) return failed(keyword);
    auto invariant = scan_.unsigned_number(kSize, "a count of invariant inputs");
    if (!invariant) return failed(invariant);
    std::vector<std::vector<MidValueId>> iterated;
    // Bracketed groups go on while the next character is '['. The body is left empty here and is
    // filled by read_operations when the loop's yield line is read.
    if (scan_.accept_keyword("iterating")) {
      do {
        auto sequence = read_references("[", "]", "after iterating");
        if (!sequence) return failed(sequence);
        iterated.push_back(std::move(*sequence));
      } while (scan_.peek() == '[');
    }
    // The bounds given to the number reads make these casts exact.
    return MidRepeat{static_cast<std::uint32_t>(*count), static_cast<std::size_t>(*carried),
                     static_cast<std::size_t>(*invariant), std::move(iterated), MidRegion{}};
  }

  // `from -> to`, each read by `read`.
  template <class Conversion, class Part>
  Parsed<MidOperationKind> read_conversion(Parsed<Part> (Reader::*read)(), std::string_view between) {
    // The member-function pointer lets one template read both CastPrecision (two precisions) and
    // Rearrange (two layouts).
    auto from = (this->*read)();
    if (!from) return failed(from);
    if (auto arrow = punct("->", between); !arrow) return failed(arrow);
    auto to = (this->*read)();
    if (!to) return failed(to);
    return MidOperationKind{Conversion{*from, *to}};
  }

  // An operation's kind; `expected` names what is missing when no kind is there.
  Parsed<MidOperationKind> read_kind(std::string_view expected) {
    using K = MidOperationKind;
    // Keywords are tried in this order, and the first match decides the kind.
    if (scan_.accept_keyword("Gemm")) {
      auto kernel = read_gemm();
      if (!kernel) return failed(kernel);
      return K{*kernel};
    }
    if (scan_.accept_keyword("Gelu")) return K{MidKernel{MidKernel::Gelu{}}};
    if (scan_.accept_keyword("Add")) return K{MidKernel{MidKernel::Add{}}};
    if (scan_.accept_keyword("FlashAttention")) {
      auto kernel = read_flash_attention();
      if (!kernel) return failed(kernel);
      return K{*kernel};
    }
    if (scan_.accept_keyword("CastPrecision")) {
      return read_conversion<K::CastPrecision>(&Reader::read_precision, "between the precisions");
    }
    if (scan_.accept_keyword("Rearrange")) {
      return read_conversion<K::Rearrange>(&Reader::read_layout, "between the layouts");
    }
    if (scan_.accept_keyword("Repeat")) {
      auto loop = read_repeat();
      if (!loop) return failed(loop);
      return K{std::move(*loop)};
    }
    return scan_.fail_expected(expected, {});
  }

  // [results "="] kind (operands)  cost N  [for @N]
  Parsed<MidOperation> read_operation(std::string_view expected) {
    std::vector<MidValueId> results;
    // A line that starts with '$' has results. After them only an operation kind may follow, so
    // the expected text drops 'outputs' and 'yield'.
    if (scan_.peek() == '$') {
      do {
        auto id = read_reference("in the results");
        if (!id) return failed(id);
        results.push_back(*id);
      } while (scan_.accept(","));
      if (auto equals = punct("=", "after the results"); !equals) return failed(equals);
      expected = "an operation kind (Gemm, Gelu, Add, FlashAttention, CastPrecision, Rearrange or Repeat)";
    }
    auto kind = read_kind(expected);
    if (!kind) return failed(kind);
    auto inputs = read_references("(", ")", "before the operands");
    if (!inputs) return failed(inputs);
    if (auto keyword = scan_.expect_keyword("cost", "after the operands"); !keyword) return failed(keyword);
    auto cost = scan_.unsigned_number(kU64, "a cost");
    if (!cost) return failed(cost);
    // The `for @N` suffix is optional and leaves source empty when absent.
    std::optional<graph::OperationId> source;
    if (scan_.accept_keyword("for")) {
      if (auto at = punct("@", "after for"); !at) return failed(at);
      auto number = scan_.unsigned_number(kU32, "an operation number");
      if (!number) return failed(number);
      source = graph::OperationId{static_cast<std::uint32_t>(*number)};
    }
    if (auto line = scan_.line_end("after the operation"); !line) return failed(line);
    return MidOperation{source, std::move(*inputs), std::move(results), std::move(*kind), *cost};
  }

  // body (arguments)  cost N, on the line after a loop.
  Parsed<MidRegion> read_body_header() {
    // The body header must come right after its Repeat line, with only blank lines between them.
    scan_.skip_empty_lines();
    if (auto keyword = scan_.expect_keyword("body", "after a Repeat operation"); !keyword) return failed(keyword);
    auto arguments = read_references("(", ")", "after body");
    if (!arguments) return failed(arguments);
    if (auto keyword = scan_.expect_keyword("cost", "after the body's arguments"); !keyword) return failed(keyword);
    auto cost = scan_.unsigned_number(kU64, "a cost");
    if (!cost) return failed(cost);
    if (auto line = scan_.line_end("after the body"); !line) return failed(line);
    // The body's operations and yields start empty and are filled by read_operations.
    return MidRegion{std::move(*arguments), {}, {}, *cost};
  }

  // Operations up to and including the `outputs` keyword. A loop stays open, its body collecting
  // the operations that follow, until its `yield` line; then it joins the level around it.
  Parsed<void> read_operations(MidOperationList& top) {
    // Keeps a Repeat operation apart from its body until its yield line, so the body can collect
    // the operations that follow.
    struct OpenLoop {
      MidOperation operation;
      MidRegion body;
    };
    std::vector<OpenLoop> open;
    // Called afresh each time, because `open` changes: it is the innermost open body, or the top
    // list.
    const auto current = [&]() -> MidOperationList& { return open.empty() ? top : open.back().body.operations; };
    while (true) {
      scan_.skip_empty_lines();
      // 'outputs' is accepted only when no loop is open and 'yield' only inside one. Either word
      // in the wrong place is read as an operation and fails there.
      if (open.empty()) {
        if (scan_.accept_keyword("outputs")) return {};
      } else if (scan_.accept_keyword("yield")) {
        auto yields = read_references("(", ")", "after yield");
        if (!yields) return failed(yields);
        if (auto line = scan_.line_end("after the yields"); !line) return failed(line);
        // The loop is popped before it is pushed into current(), so current() then names the
        // enclosing level and not the loop's own body.
        OpenLoop done = std::move(open.back());
        open.pop_back();
        done.body.yields = std::move(*yields);
        std::get<MidRepeat>(done.operation.kind.alternative).body = std::move(done.body);
        current().push_back(std::move(done.operation));
        continue;
      }
      // The mark is taken at the operation's start, so a nesting error points at the Repeat that
      // goes too deep.
      const Mark start = mark();
      auto operation = read_operation(open.empty() ? "an operation or 'outputs'" : "an operation or 'yield'");
      if (!operation) return failed(operation);
      if (!std::holds_alternative<MidRepeat>(operation->kind.alternative)) {
        current().push_back(std::move(*operation));
        continue;
      }
      // With kMaxLoopDepth loops already open, one more Repeat fails.
      if (open.size() >= kMaxLoopDepth) {
        return fail_at(start, join({"loops nested more than ", std::to_string(kMaxLoopDepth), " deep"}));
      }
      auto body = read_body_header();
      if (!body) return failed(body);
      open.push_back(OpenLoop{std::move(*operation), std::move(*body)});
    }
  }

  Scanner scan_;
  // Stays 0 until the value table is read, so any reference made before then is rejected.
  std::size_t values_ = 0;  // the values declared, once the value table is read
};

}  // namespace

// Parses a format on its own, then requires the end of input. The error from end is a
// Parsed<void>, so it is rewrapped for this return type.
std::expected<TensorFormat, ParseError> parse_format(std::string_view text) {
  Reader reader(text);
  auto format = reader.format();
  if (!format) return format;
  if (auto end = reader.end("after the format"); !end) return std::unexpected(std::move(end.error()));
  return format;
}

// A fresh Reader per call, so no state carries over between parses.
std::expected<MidGraph, ParseError> parse(std::string_view text) { return Reader(text).graph(); }

}  // namespace vorn_codegen::mid

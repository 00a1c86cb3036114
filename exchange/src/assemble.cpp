/*
 * Turns assembly text into 32-bit instruction words. assemble reads an optional `vorn.asm 1`
 * header, then one word per non-empty line. A `.word` line gives its number as is; any other line
 * names a mnemonic from kInstructionRows, whose operands are read in text order, built into the
 * matching Instruction alternative and passed to encode. Compile-time Shapes bound each operand by
 * the limits of the member type it lands in, so reading rejects what the member cannot hold and
 * encode rejects what the word cannot hold.
 */
#include "vorn/exchange/assemble.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "vorn/exchange.hpp"

namespace vorn_exchange {
namespace {

using vorn::support::Parsed;
using vorn::support::ParseError;
using vorn::support::Scanner;

using Values = std::array<std::int64_t, kMaxOperands>;

// The values a member of an alternative holds. Operands are read within these, so that building
// the instruction never wraps a value and the encoder sees exactly what the text says.
struct Range {
  // Inclusive bounds, filled by shape() from std::numeric_limits of the member's type, so a
  // std::uint8_t member gets 0 to 255. Slots past a row's field count stay 0 to 0.
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
};

// How to read and build one row's instruction.
struct Shape {
  // Indexed by the declaration order of the alternative's members, not by the order operands
  // appear in the text.
  std::array<Range, kMaxOperands> ranges{};
  Instruction (*build)(const Values&) = nullptr;
};

// Row P of kInstructionRows is paired with alternative P throughout, so the two orders must match.
template <std::size_t P>
using AlternativeAt = std::variant_alternative_t<P, Instruction::Variant>;

template <std::size_t P>
Instruction build(const Values& values) {
  using T = AlternativeAt<P>;
  // Constructs the alternative from the first field_count values in declaration order, each
  // wrapped in detail::FieldValue; later slots are ignored.
  const auto each_field = [&]<std::size_t... F>(std::index_sequence<F...>) {
    return T{detail::FieldValue{values[F]}...};
  };
  return each_field(std::make_index_sequence<row_of<T>().field_count>{});
}

template <std::size_t P>
constexpr Shape shape() noexcept {
  using T = AlternativeAt<P>;
  using Members = decltype(detail::members(std::declval<const T&>()));
  Shape result{.build = &build<P>};
  const auto each_field = [&]<std::size_t... F>(std::index_sequence<F...>) {
    ((result.ranges[F] = {std::numeric_limits<std::remove_cvref_t<std::tuple_element_t<F, Members>>>::min(),
                          std::numeric_limits<std::remove_cvref_t<std::tuple_element_t<F, Members>>>::max()}),
     ...);
  };
  each_field(std::make_index_sequence<std::tuple_size_v<Members>>{});
  return result;
}

// One shape per row of kInstructionRows, in the same order.
constexpr auto kShapes = []<std::size_t... P>(std::index_sequence<P...>) { return std::array{shape<P>()...}; }
(std::make_index_sequence<kInstructionRows.size()>{});

constexpr std::uint32_t kFormatVersion = 1;

// Takes a position recorded before the token was consumed, so messages point at the token's start.
std::unexpected<ParseError> fail_at(std::size_t line, std::size_t column, std::string message) {
  return std::unexpected(ParseError{line, column, std::move(message)});
}

// `r` and a register number of at most `maximum`. The scanner reads `r12` as one identifier.
Parsed<std::int64_t> read_register(Scanner& scanner, std::int64_t maximum) {
  const std::string found = scanner.found();
  const std::size_t line = scanner.line();
  const std::size_t column = scanner.column();
  const auto name = scanner.identifier("a register");
  if (!name) return std::unexpected(name.error());
  // Drops the leading character. The name counts as a register only if it was `r` followed by at
  // least one digit and nothing else, so `r`, `r1x` and `x1` all fail here.
  const std::string_view digits = name->substr(1);
  const bool well_formed =
      name->front() == 'r' && !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!well_formed) return fail_at(line, column, "expected a register, found " + found);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A number too large for uint64 makes from_chars fail and gets the same message as one above
  // maximum. Since maximum is the member type's limit, `r99` passes here and is left to the
  // encoder.
  if (error != std::errc{} || number > static_cast<std::uint64_t>(maximum)) {
    return fail_at(line, column, "a register of at most r" + std::to_string(maximum) + ", found " + found);
  }
  return static_cast<std::int64_t>(number);
}

// Registers use only the upper bound and signed numbers use both. The three unsigned kinds fall
// through to an unsigned read capped at maximum, which rejects a leading minus sign.
Parsed<std::int64_t> read_operand(Scanner& scanner, FieldKind kind, Range range) {
  switch (kind) {
    case FieldKind::Register:
      return read_register(scanner, range.maximum);
    case FieldKind::Signed:
      return scanner.signed_number(range.minimum, range.maximum, "a number");
    case FieldKind::Unsigned:
    case FieldKind::Hex:
    case FieldKind::Address:
      break;
  }
  const auto number = scanner.unsigned_number(static_cast<std::uint64_t>(range.maximum), "a number");
  if (!number) return std::unexpected(number.error());
  return static_cast<std::int64_t>(*number);
}

// `vorn.asm 1`, if the text starts with it.
Parsed<void> read_version(Scanner& scanner) {
  if (!scanner.accept_keyword("vorn.asm")) return {};
  (void)scanner.peek();
  const std::size_t column = scanner.column();
  const auto version = scanner.unsigned_number(UINT32_MAX, "a format version");
  if (!version) return std::unexpected(version.error());
  if (*version != kFormatVersion) {
    return fail_at(scanner.line(), column, "unsupported format version " + std::to_string(*version) + ", expected 1");
  }
  return scanner.line_end("after the format version");
}

// The word of one instruction line, from its mnemonic on.
Parsed<std::uint32_t> read_instruction(Scanner& scanner) {
  const std::string found = scanner.found();
  const std::size_t line = scanner.line();
  const std::size_t column = scanner.column();
  const auto mnemonic = scanner.identifier("a mnemonic");
  if (!mnemonic) return std::unexpected(mnemonic.error());
  std::size_t position = 0;
  while (position < kInstructionRows.size() && kInstructionRows[position].mnemonic != *mnemonic) ++position;
  if (position == kInstructionRows.size()) return fail_at(line, column, "unknown mnemonic " + found);

  const InstructionRow& row = kInstructionRows[position];
  const Shape& shape = kShapes[position];
  Values values{};
  for (std::size_t n = 0; n < row.field_count; ++n) {
    if (n > 0) {
      if (auto comma = scanner.expect(",", "between operands"); !comma) return std::unexpected(comma.error());
    }
    // Operands arrive in text order n but are stored at declaration index f, the order that build
    // and the ranges use.
    const std::size_t f = row.text_order[n];
    auto value = read_operand(scanner, row.fields[f].kind, shape.ranges[f]);
    if (!value) return std::unexpected(std::move(value.error()));
    values[f] = *value;
  }
  if (auto end = scanner.line_end("after the operands"); !end) return std::unexpected(end.error());

  // Encoding failures are reported at the mnemonic's position, while read failures keep the
  // position of the operand at fault.
  const Encoded word = encode(shape.build(values));
  if (!word) return fail_at(line, column, "does not encode: " + to_string(word.error()));
  return *word;
}

// `.word` and the word, taken as it is.
Parsed<std::uint32_t> read_directive(Scanner& scanner) {
  const std::string found = scanner.found();
  // found() gives the token quoted as in messages, hence the comparison with the quoted form.
  if (found != "'.word'") return scanner.fail("unknown directive " + found);
  (void)scanner.accept(".word");
  const auto word = scanner.unsigned_number(UINT32_MAX, "a word");
  if (!word) return std::unexpected(word.error());
  if (auto end = scanner.line_end("after the word"); !end) return std::unexpected(end.error());
  return static_cast<std::uint32_t>(*word);
}

}  // namespace

std::expected<std::vector<std::uint32_t>, ParseError> assemble(std::string_view text) {
  Scanner scanner(text);
  if (auto version = read_version(scanner); !version) return std::unexpected(version.error());
  std::vector<std::uint32_t> words;
  // A header is recognised only before the first line; after that, `vorn.asm` reads as an unknown
  // mnemonic. Empty text yields an empty vector.
  for (scanner.skip_empty_lines(); !scanner.at_end(); scanner.skip_empty_lines()) {
    auto word = scanner.peek() == '.' ? read_directive(scanner) : read_instruction(scanner);
    // The first failing line ends assembly, and the words already read are dropped.
    if (!word) return std::unexpected(std::move(word.error()));
    words.push_back(*word);
  }
  return words;
}

}  // namespace vorn_exchange

// Reading the placement text format (see vorn/codegen/place/text.hpp and docs/formats.md).
//
// The format is flat: a tile's header line opens it and its buffer and step lines follow, so the
// reader is a loop over lines. Every list is spelt out item by item, so what it allocates is
// bounded by the text's own size.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn/codegen/emit/text.hpp"
#include "vorn/codegen/place/text.hpp"
#include "vorn/support/scanner.hpp"

namespace vorn_codegen::place {

using vorn::support::Parsed;
using vorn::support::ParseError;
using vorn::support::Scanner;

namespace {

// The only version read_version accepts; print writes the same number.
constexpr std::uint64_t kFormatVersion = 1;

// The position is taken before the number, so a wrong version is reported where it starts. A
// number past UINT32_MAX fails in the scanner before the version check, and nothing may follow the
// version on its line.
Parsed<void> read_version(Scanner& scanner) {
  if (!scanner.accept_keyword("vorn.placement")) {
    return scanner.fail_expected("'vorn.placement 1'", "on the first line");
  }
  scanner.skip_blanks();
  const std::size_t line = scanner.line();
  const std::size_t column = scanner.column();
  const auto version = scanner.unsigned_number(UINT32_MAX, "a format version");
  if (!version) return std::unexpected(version.error());
  if (*version != kFormatVersion) {
    return std::unexpected(
        ParseError{line, column, "unsupported format version " + std::to_string(*version) + ", expected 1"});
  }
  return scanner.line_end("after the format version");
}

// `$N` or `$N@[i, j, ...]`.
Parsed<void> read_instance(Scanner& scanner, ValueInstance& instance) {
  if (auto sigil = scanner.expect("$", "before a value number"); !sigil) return sigil;
  std::uint32_t number = 0;
  if (auto read = scanner.number_into(number, "a value number"); !read) return read;
  instance.value = mid::MidValueId{number};
  // Without '@' the instance keeps an empty iteration list.
  if (!scanner.accept("@")) return {};
  if (auto open = scanner.expect("[", "to open the iterations"); !open) return open;
  // '$3@[]' is refused, so an instance without iterations is only ever written with no '@', as
  // print writes it.
  if (scanner.peek() == ']') return scanner.fail("an instance with '@' needs at least one iteration");
  for (;;) {
    // Iterations are appended to the instance's list, so the caller passes an instance with none.
    if (auto read = scanner.number_into(instance.iterations.emplace_back(), "an iteration"); !read) return read;
    if (scanner.accept(",")) continue;
    if (scanner.accept("]")) return {};
    return scanner.fail_expected("',' or ']'", "after an iteration");
  }
}

// `[b..e, b..e, ...]`; `[]` is rank 0.
Parsed<void> read_box(Scanner& scanner, ElementBox& box) {
  if (auto open = scanner.expect("[", "to open an element box"); !open) return open;
  if (scanner.accept("]")) return {};
  for (;;) {
    // Ranges are appended in axis order; begin and end are stored as read.
    ElementRange& range = box.ranges.emplace_back();
    if (auto read = scanner.number_into(range.begin, "a range start"); !read) return read;
    if (auto dots = scanner.expect("..", "in a range"); !dots) return dots;
    if (auto read = scanner.number_into(range.end, "a range end"); !read) return read;
    if (scanner.accept(",")) continue;
    if (scanner.accept("]")) return {};
    return scanner.fail_expected("',' or ']'", "after a range");
  }
}

// `KIND INSTANCE BOX pieces N bytes N offset N live N to N`, after `buffer`.
Parsed<void> read_buffer(Scanner& scanner, Buffer& buffer) {
  // Kind, instance, box and the numbered fields must come in exactly this order, the order print
  // writes them.
  if (scanner.accept_keyword("Shard")) {
    buffer.kind = BufferKind::Shard;
  } else if (scanner.accept_keyword("Gathered")) {
    buffer.kind = BufferKind::Gathered;
  } else {
    return scanner.fail_expected("'Shard' or 'Gathered'", "after 'buffer'");
  }
  if (auto read = read_instance(scanner, buffer.value); !read) return read;
  if (auto read = read_box(scanner, buffer.elements); !read) return read;
  if (auto read = scanner.keyword_number("pieces", buffer.pieces, "a piece count"); !read) return read;
  if (auto read = scanner.keyword_number("bytes", buffer.bytes, "a byte count"); !read) return read;
  if (auto read = scanner.keyword_number("offset", buffer.offset, "an offset"); !read) return read;
  // live and to fill first_step and last_step.
  if (auto read = scanner.keyword_number("live", buffer.first_step, "a step"); !read) return read;
  if (auto read = scanner.keyword_number("to", buffer.last_step, "a step"); !read) return read;
  return scanner.line_end("after the live range");
}

// `N peak N bound N gap N`, after `tile`.
Parsed<void> read_tile(Scanner& scanner, TilePlacement& tile) {
  if (auto read = scanner.number_into(tile.program.tile, "a tile number"); !read) return read;
  if (auto read = scanner.keyword_number("peak", tile.report.peak, "a byte count"); !read) return read;
  if (auto read = scanner.keyword_number("bound", tile.report.bound, "a byte count"); !read) return read;
  if (auto read = scanner.keyword_number("gap", tile.report.gap, "a byte count"); !read) return read;
  return scanner.line_end("after the memory report");
}

// A 'tile' line opens a new tile; every other line belongs to the last tile read, and a line of
// another kind before any tile is refused.
Parsed<void> read_line(Scanner& scanner, Placement& placement) {
  if (scanner.accept_keyword("tile")) return read_tile(scanner, placement.tiles.emplace_back());
  const std::string_view word = scanner.next_identifier();
  if (word != "buffer" && word != "exchange" && word != "compute") {
    return scanner.fail_expected("'tile', 'buffer', 'exchange' or 'compute'", "at the start of a line");
  }
  if (placement.tiles.empty()) return scanner.fail("a '" + std::string(word) + "' line before the first 'tile' line");
  TilePlacement& tile = placement.tiles.back();
  if (word == "buffer") {
    // A tile's buffer lines must all come before its first step line.
    if (!tile.program.steps.empty()) return scanner.fail("a tile's buffer lines come before its steps");
    (void)scanner.accept_keyword("buffer");
    // MidValueId has no default; read_buffer reads the real number over this one.
    Buffer& buffer = tile.buffers.emplace_back(Buffer{BufferKind::Shard, {mid::MidValueId{0}, {}}, {}, 1, 0, 0, 0, 0});
    return read_buffer(scanner, buffer);
  }
  // Exchange and compute lines go to parse_step and are appended to the tile's program in text
  // order.
  auto step = parse_step(scanner);
  if (!step) return std::unexpected(std::move(step.error()));
  tile.program.steps.push_back(std::move(*step));
  return {};
}

}  // namespace

// Blank lines are skipped before each line, and the first error stops reading and is returned
// unchanged. Text holding only the header gives a placement with no tiles.
std::expected<Placement, ParseError> parse_placement(std::string_view text) {
  Scanner scanner(text);
  if (auto version = read_version(scanner); !version) return std::unexpected(std::move(version.error()));
  Placement placement;
  for (scanner.skip_empty_lines(); !scanner.at_end(); scanner.skip_empty_lines()) {
    if (auto line = read_line(scanner, placement); !line) return std::unexpected(std::move(line.error()));
  }
  return placement;
}

}  // namespace vorn_codegen::place

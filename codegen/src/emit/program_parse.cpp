// Reading the program text format (see vorn/codegen/emit/text.hpp and docs/formats.md).
//
// The format is flat (one statement per line, no nesting), so the reader is a loop over lines.
// Every list is spelt out item by item, so what it allocates is bounded by the text's own size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn/codegen/emit/text.hpp"
#include "vorn/support/scanner.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen {

using vorn::support::Parsed;
using vorn::support::ParseError;
using vorn::support::Scanner;

namespace {

constexpr std::uint64_t kFormatVersion = 1;

// A token's start, taken before the token is read, so an error found after it (a repeated field or
// line, a wrong version) still points at where it began.
struct Position {
  std::size_t line;
  std::size_t column;
};

// Where the next token starts.
Position here(Scanner& scanner) {
  scanner.skip_blanks();
  return {scanner.line(), scanner.column()};
}

std::unexpected<ParseError> fail_at(Position at, std::string message) {
  return std::unexpected(ParseError{at.line, at.column, std::move(message)});
}

// Reads one number up to 2^32 - 1, so the cast cannot truncate; on failure `target` is left
// untouched.
Parsed<void> read_word(Scanner& scanner, std::uint32_t& target, std::string_view what) {
  const auto value = scanner.unsigned_number(UINT32_MAX, what);
  if (!value) return std::unexpected(value.error());
  target = static_cast<std::uint32_t>(*value);
  return {};
}

Parsed<void> read_word(Scanner& scanner, std::optional<std::uint32_t>& target, std::string_view what) {
  std::uint32_t value = 0;
  if (auto read = read_word(scanner, value, what); !read) return read;
  target = value;
  return {};
}

// `[w, w, ...]` on one line; `[]` is empty.
Parsed<void> read_words(Scanner& scanner, std::vector<std::uint32_t>& target, std::string_view what) {
  if (auto open = scanner.expect("[", "to open a list"); !open) return open;
  std::vector<std::uint32_t> words;
  // `[]` closes at once; otherwise each item must be followed by ',' or ']', so a trailing comma
  // fails: after the comma the loop expects another word.
  if (!scanner.accept("]")) {
    for (;;) {
      // Each item is read into a newly appended slot; on a failed read the partial list is dropped
      // with `words`, and `target` keeps its old contents.
      if (auto read = read_word(scanner, words.emplace_back(), what); !read) return read;
      if (scanner.accept(",")) continue;
      if (scanner.accept("]")) break;
      return scanner.fail_expected("',' or ']'", "after a list item");
    }
  }
  target = std::move(words);
  return {};
}

Parsed<void> read_boolean(Scanner& scanner, bool& target) {
  if (scanner.accept_keyword("true")) {
    target = true;
  } else if (scanner.accept_keyword("false")) {
    target = false;
  } else {
    return scanner.fail_expected("'true' or 'false'", {});
  }
  return {};
}

// One `key value` field of a record line, read into the record.
template <class Record>
struct Field {
  std::string_view key;
  // Reads the value after the key straight into the record; a plain function pointer, so the
  // tables can be constexpr and their lambdas capture nothing.
  Parsed<void> (*read)(Scanner&, Record&);
};

// "a compute field (symbol, ..., before or after) or end of line", for the message on an unknown key.
template <class Record, std::size_t N>
std::string describe_fields(std::string_view what, const std::array<Field<Record>, N>& fields) {
  std::string text(what);
  text += " (";
  for (std::size_t i = 0; i < N; ++i) {
    // Separators are ', ' between keys and ' or ' before the last, so three keys give `a, b or c`
    // and a single key gives just `a`.
    if (i != 0) text += i + 1 == N ? " or " : ", ";
    text += fields[i].key;
  }
  text += ") or end of line";
  return text;
}

// The fields up to the end of the line, each at most once and in any order; those not given keep
// the record's defaults.
template <class Record, std::size_t N>
Parsed<void> read_fields(Scanner& scanner, std::string_view what, const std::array<Field<Record>, N>& fields,
                         Record& record) {
  std::array<bool, N> seen{};
  // The loop stops at the newline without consuming it; line_end then checks the end of the line.
  while (!scanner.at_end() && scanner.peek() != '\n') {
    const Position at = here(scanner);
    std::size_t index = 0;
    while (index < N && !scanner.accept_keyword(fields[index].key)) ++index;
    if (index == N) return scanner.fail_expected(describe_fields(what, fields), {});
    if (seen[index]) return fail_at(at, "field '" + std::string(fields[index].key) + "' given twice");
    seen[index] = true;
    if (auto read = fields[index].read(scanner, record); !read) return read;
  }
  return scanner.line_end();
}

// No option is required: any left out keep the defaults of CodegenOptions, and a zero invocation
// count is refused by emit(), not by this reader.
constexpr std::array<Field<CodegenOptions>, 4> kOptionFields{{
    {"code_address", [](Scanner& s, CodegenOptions& o) { return read_word(s, o.code_address, "an address"); }},
    {"invocations", [](Scanner& s, CodegenOptions& o) { return read_word(s, o.invocations, "an invocation count"); }},
    {"initial_profile_address",
     [](Scanner& s, CodegenOptions& o) { return read_word(s, o.initial_profile_address, "an address"); }},
    {"final_profile_address",
     [](Scanner& s, CodegenOptions& o) { return read_word(s, o.final_profile_address, "an address"); }},
}};

// The active flag and the run table are read independently; an active phase without run_table
// parses and is refused only when its host calls are emitted.
constexpr std::array<Field<HostPhase>, 3> kPhaseFields{{
    {"address", [](Scanner& s, HostPhase& p) { return read_word(s, p.address, "an address"); }},
    {"active", [](Scanner& s, HostPhase& p) { return read_boolean(s, p.active); }},
    {"run_table", [](Scanner& s, HostPhase& p) { return read_word(s, p.run_table, "an address"); }},
}};

constexpr std::array<Field<ExchangeStep>, 4> kExchangeFields{{
    {"address", [](Scanner& s, ExchangeStep& e) { return read_word(s, e.address, "an address"); }},
    {"row", [](Scanner& s, ExchangeStep& e) { return read_words(s, e.row, "a word"); }},
    {"before", [](Scanner& s, ExchangeStep& e) { return read_word(s, e.profile.before, "an address"); }},
    {"after", [](Scanner& s, ExchangeStep& e) { return read_word(s, e.profile.after, "an address"); }},
}};

constexpr std::array<Field<ComputeStep>, 6> kComputeFields{{
    {"symbol",
     [](Scanner& s, ComputeStep& c) -> Parsed<void> {
       // The symbol is a quoted string, as in `symbol "vorn_add"`; an error from quoted_string is
       // passed on unchanged.
       auto symbol = s.quoted_string("a symbol name");
       if (!symbol) return std::unexpected(std::move(symbol.error()));
       c.symbol = std::move(*symbol);
       return {};
     }},
    {"output_address", [](Scanner& s, ComputeStep& c) { return read_word(s, c.output_address, "an address"); }},
    {"input_addresses", [](Scanner& s, ComputeStep& c) { return read_words(s, c.input_addresses, "an address"); }},
    {"arguments", [](Scanner& s, ComputeStep& c) { return read_words(s, c.arguments, "a word"); }},
    {"before", [](Scanner& s, ComputeStep& c) { return read_word(s, c.profile.before, "an address"); }},
    {"after", [](Scanner& s, ComputeStep& c) { return read_word(s, c.profile.after, "an address"); }},
}};

template <class Step, std::size_t N>
Parsed<TileStep> read_step(Scanner& scanner, std::string_view what, const std::array<Field<Step>, N>& fields) {
  // The step starts default-constructed, so fields the line omits keep Step's defaults; it is
  // wrapped in a TileStep only after the whole line has been read.
  Step step;
  if (auto read = read_fields(scanner, what, fields, step); !read) return std::unexpected(std::move(read.error()));
  return TileStep{std::move(step)};
}

// The version line, which must be the first line of the text.
Parsed<void> read_version(Scanner& scanner) {
  // Runs before read() skips any empty line, so the version statement must open the text.
  if (!scanner.accept_keyword("vorn.program")) return scanner.fail_expected("'vorn.program 1'", "on the first line");
  const Position at = here(scanner);
  const auto version = scanner.unsigned_number(UINT32_MAX, "a format version");
  if (!version) return std::unexpected(version.error());
  // The number is read against the full 32-bit limit and then compared, so `vorn.program 2` gets
  // the unsupported-version message rather than a range error.
  if (*version != kFormatVersion) {
    return fail_at(at, "unsupported format version " + std::to_string(*version) + ", expected 1");
  }
  return scanner.line_end("after the format version");
}

// Reads the lines after the version into `file`. `tile` and `options` may each appear once; the
// line of the first is kept for the message on a second.
class Reader {
 public:
  explicit Reader(std::string_view text) : scanner_(text) {}

  Parsed<ProgramFile> read() && {
    if (auto version = read_version(scanner_); !version) return std::unexpected(version.error());
    // After the version, empty lines are skipped before and between statements, and each statement
    // must fill exactly one line.
    for (scanner_.skip_empty_lines(); !scanner_.at_end(); scanner_.skip_empty_lines()) {
      if (auto line = read_line(); !line) return std::unexpected(line.error());
    }
    return std::move(file_);
  }

 private:
  Parsed<void> read_line() {
    // Keywords are tried in a fixed order; the position is taken first so that a duplicate tile or
    // options line is reported where it starts.
    const Position at = here(scanner_);
    if (scanner_.accept_keyword("tile")) return read_tile(at);
    if (scanner_.accept_keyword("options")) {
      if (auto once = first_time("options", options_line_, at); !once) return once;
      return read_fields(scanner_, "an options field", kOptionFields, file_.options);
    }
    if (scanner_.accept_keyword("symbol")) return read_symbol();
    if (scanner_.accept_keyword("host")) return read_phase();
    // The word is only examined here; parse_step reads the keyword itself, so step lines in a
    // program file and steps read through parse_step take the same path.
    if (const std::string_view word = scanner_.next_identifier(); word == "exchange" || word == "compute") {
      auto step = parse_step(scanner_);
      if (!step) return std::unexpected(std::move(step.error()));
      file_.program.steps.push_back(std::move(*step));
      return {};
    }
    return scanner_.fail_expected("'tile', 'options', 'symbol', 'host', 'exchange' or 'compute'",
                                  "at the start of a line");
  }

  Parsed<void> first_time(std::string_view keyword, std::optional<std::size_t>& first_line, Position at) {
    if (first_line) {
      return fail_at(at,
                     "second '" + std::string(keyword) + "' line; the first is on line " + std::to_string(*first_line));
    }
    first_line = at.line;
    return {};
  }

  Parsed<void> read_tile(Position at) {
    if (auto once = first_time("tile", tile_line_, at); !once) return once;
    // The scanner limits tile numbers to 16 bits, so the cast to uint16_t keeps the value; nothing
    // may follow the number on the line.
    const auto tile = scanner_.unsigned_number(UINT16_MAX, "a tile number");
    if (!tile) return std::unexpected(tile.error());
    file_.program.tile = static_cast<std::uint16_t>(*tile);
    return scanner_.line_end("after the tile number");
  }

  Parsed<void> read_symbol() {
    const Position at = here(scanner_);
    auto name = scanner_.quoted_string("a symbol name");
    if (!name) return std::unexpected(std::move(name.error()));
    std::uint32_t address = 0;
    if (auto read = read_word(scanner_, address, "a symbol address"); !read) return read;
    if (auto line = scanner_.line_end("after the symbol address"); !line) return line;
    // The duplicate check comes after the whole line is read, so a malformed address is reported
    // before a repeated name; the first address given for a name is never replaced.
    if (file_.symbols.contains(*name)) return fail_at(at, "symbol " + vorn::support::quoted(*name) + " named twice");
    file_.symbols.emplace(std::move(*name), address);
    return {};
  }

  Parsed<void> read_phase() {
    std::vector<HostPhase>* phases = nullptr;
    if (scanner_.accept_keyword("initialize")) {
      phases = &file_.host.initialize;
    } else if (scanner_.accept_keyword("inputs")) {
      phases = &file_.host.inputs;
    } else if (scanner_.accept_keyword("outputs")) {
      phases = &file_.host.outputs;
    } else {
      return scanner_.fail_expected("'initialize', 'inputs' or 'outputs'", "after 'host'");
    }
    // Phases are appended in text order to the list picked by the second keyword; the order
    // matters, since emit_host_phases groups consecutive phases into runs.
    HostPhase phase;
    if (auto fields = read_fields(scanner_, "a host phase field", kPhaseFields, phase); !fields) return fields;
    phases->push_back(phase);
    return {};
  }

  Scanner scanner_;
  ProgramFile file_;
  std::optional<std::size_t> tile_line_;
  std::optional<std::size_t> options_line_;
};

}  // namespace

std::expected<ProgramFile, ParseError> parse(std::string_view text) { return Reader(text).read(); }

// Reads one step at the scanner's position; any word other than the two step keywords fails with
// the message "for a step".
std::expected<TileStep, ParseError> parse_step(Scanner& scanner) {
  if (scanner.accept_keyword("exchange")) return read_step(scanner, "an exchange field", kExchangeFields);
  if (scanner.accept_keyword("compute")) return read_step(scanner, "a compute field", kComputeFields);
  return scanner.fail_expected("'exchange' or 'compute'", "for a step");
}

}  // namespace vorn_codegen

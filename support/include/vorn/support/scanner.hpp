// Reading the library's text formats: a cursor over one text that knows its line and column, and
// the one error every parser returns.
//
// Each format's parser is a hand-written recursive-descent reader on a Scanner: it asks for the
// token it expects next (`expect`, `keyword`, `unsigned_number`, `quoted_string`, ...) and fails
// with a ParseError at the scanner's position whose message says what was expected and what was
// found:
//
//     3:17: expected ',' or ')' after operand, found 'x'
//
// Blanks (spaces and tabs) are skipped before every token; a comment runs from `#` to the end of
// its line and counts as a blank. Line ends are tokens of their own (`line_end`), because every
// format is line-oriented. Columns count bytes from 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::support {

struct ParseError {
  std::size_t line;
  std::size_t column;
  std::string message;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// `3:17: expected ',' or ')' after operand, found 'x'`.
inline std::ostream& operator<<(std::ostream& out, const ParseError& error) {
  return out << error.line << ':' << error.column << ": " << error.message;
}

inline std::string to_string(const ParseError& error) {
  return std::to_string(error.line) + ':' + std::to_string(error.column) + ": " + error.message;
}

template <class T>
using Parsed = std::expected<T, ParseError>;

class Scanner {
 public:
  explicit Scanner(std::string_view text) noexcept : text_(text) {}

  // Skips blanks and a comment, not the line end.
  void skip_blanks() noexcept {
    while (offset_ < text_.size()) {
      const char c = text_[offset_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++offset_;
      } else if (c == '#') {
        while (offset_ < text_.size() && text_[offset_] != '\n') ++offset_;
      } else {
        break;
      }
    }
  }

  // Skips blanks, comments and whole empty lines.
  void skip_empty_lines() noexcept {
    for (skip_blanks(); offset_ < text_.size() && text_[offset_] == '\n'; skip_blanks()) advance_line();
  }

  [[nodiscard]] bool at_end() noexcept {
    skip_blanks();
    return offset_ == text_.size();
  }

  // The next character after blanks, or '\0' at the end.
  [[nodiscard]] char peek() noexcept {
    skip_blanks();
    return offset_ < text_.size() ? text_[offset_] : '\0';
  }

  // Consumes `literal` if the text continues with it (after blanks).
  [[nodiscard]] bool accept(std::string_view literal) noexcept {
    skip_blanks();
    if (!continues_with(offset_, literal)) return false;
    offset_ += literal.size();
    return true;
  }

  // Consumes `word` if the next identifier is exactly `word` (so `add` does not match `address`).
  [[nodiscard]] bool accept_keyword(std::string_view word) noexcept {
    skip_blanks();
    const std::size_t end = identifier_end(offset_);
    if (end - offset_ != word.size() || !continues_with(offset_, word)) return false;
    offset_ = end;
    return true;
  }

  // The identifier the text continues with (after blanks), not consumed; empty if none. For
  // choosing among many keywords with one scan: accept_keyword(w) succeeds exactly when this is w.
  [[nodiscard]] std::string_view next_identifier() noexcept {
    skip_blanks();
    return text_.substr(offset_, identifier_end(offset_) - offset_);
  }

  [[nodiscard]] Parsed<void> expect(std::string_view literal, std::string_view context = {}) {
    if (accept(literal)) return {};
    return fail_expected(describe_literal(literal), context);
  }

  [[nodiscard]] Parsed<void> expect_keyword(std::string_view word, std::string_view context = {}) {
    if (accept_keyword(word)) return {};
    return fail_expected(describe_literal(word), context);
  }

  // The end of the current line (or of the text); consumes the newline.
  [[nodiscard]] Parsed<void> line_end(std::string_view context = {}) {
    skip_blanks();
    if (offset_ == text_.size()) return {};
    if (text_[offset_] != '\n') return fail_expected("end of line", context);
    advance_line();
    return {};
  }

  // An identifier: a letter or '_' followed by letters, digits, '_' and '.'.
  [[nodiscard]] Parsed<std::string_view> identifier(std::string_view what = "a name") {
    skip_blanks();
    const std::size_t end = identifier_end(offset_);
    if (end == offset_) return fail_expected(what, {});
    const std::string_view name = text_.substr(offset_, end - offset_);
    offset_ = end;
    return name;
  }

  // An unsigned number that fits `target`'s type, stored there.
  template <class T>
  [[nodiscard]] Parsed<void> number_into(T& target, std::string_view what = "a number") {
    const auto value = unsigned_number(std::numeric_limits<T>::max(), what);
    if (!value) return std::unexpected(value.error());
    target = static_cast<T>(*value);
    return {};
  }

  // `keyword N`: a named number of a fixed-order line, stored in `target`.
  template <class T>
  [[nodiscard]] Parsed<void> keyword_number(std::string_view keyword, T& target, std::string_view what) {
    if (auto key = expect_keyword(keyword); !key) return key;
    return number_into(target, what);
  }

  // A decimal number, or a hexadecimal one with a 0x prefix, of at most `limit`.
  [[nodiscard]] Parsed<std::uint64_t> unsigned_number(std::uint64_t limit, std::string_view what = "a number") {
    skip_blanks();
    const std::size_t start = offset_;
    // The common case first: a few decimal digits in range, then no letter (so not "0x"). Anything
    // else takes the general path below, which gives the same value or the error.
    std::size_t end = start;
    std::uint64_t decimal = 0;
    while (end < text_.size() && end - start < 19 && text_[end] >= '0' && text_[end] <= '9') {
      decimal = decimal * 10 + static_cast<std::uint64_t>(text_[end++] - '0');
    }
    if (end != start && end - start < 19 && decimal <= limit &&
        (end == text_.size() || !is_identifier_start(text_[end]))) {
      offset_ = end;
      return decimal;
    }
    unsigned base = 10;
    if (continues_with(offset_, "0x")) {
      base = 16;
      offset_ += 2;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    bool too_large = false;
    for (; offset_ < text_.size(); ++offset_, ++digits) {
      const int digit = digit_value(text_[offset_], base);
      if (digit < 0) break;
      if (too_large) continue;
      const auto digit_64 = static_cast<std::uint64_t>(digit);
      // Below kSafe, value * base + digit fits in 64 bits and needs no division to check.
      constexpr std::uint64_t kSafe = (std::numeric_limits<std::uint64_t>::max() - 15) / 16;
      if (value <= kSafe ? value * base + digit_64 > limit : digit_64 > limit || value > (limit - digit_64) / base) {
        too_large = true;
      } else {
        value = value * base + digit_64;
      }
    }
    if (digits == 0 || identifier_end(offset_) != offset_) {
      offset_ = start;
      return fail_expected(what, {});
    }
    if (too_large) {
      offset_ = start;
      return fail(std::string(what) + " of at most " + std::to_string(limit) + ", found '" +
                  std::string(text_.substr(start, identifier_end_any(start) - start)) + "'");
    }
    return value;
  }

  // A signed decimal number from `minimum` to `maximum` (minimum <= 0 <= maximum).
  [[nodiscard]] Parsed<std::int64_t> signed_number(std::int64_t minimum, std::int64_t maximum,
                                                   std::string_view what = "a number") {
    skip_blanks();
    const std::size_t start = offset_;
    const bool negative = accept("-");
    const auto magnitude_limit =
        negative ? static_cast<std::uint64_t>(-(minimum + 1)) + 1 : static_cast<std::uint64_t>(maximum);
    const auto magnitude = unsigned_number(UINT64_MAX, what);
    if (!magnitude || identifier_end_any(start + (negative ? 1 : 0)) != offset_) {
      offset_ = start;
      return fail_expected(what, {});
    }
    if (*magnitude > magnitude_limit) {
      const std::size_t end = offset_;
      offset_ = start;
      return fail(std::string(what) + " from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
                  ", found '" + std::string(text_.substr(start, end - start)) + "'");
    }
    if (negative && *magnitude != 0) return -static_cast<std::int64_t>(*magnitude - 1) - 1;
    return static_cast<std::int64_t>(*magnitude);
  }

  // A double-quoted string as `quoted` writes it, unescaped.
  [[nodiscard]] Parsed<std::string> quoted_string(std::string_view what = "a quoted string") {
    skip_blanks();
    if (offset_ == text_.size() || text_[offset_] != '"') return fail_expected(what, {});
    std::string value;
    for (std::size_t at = offset_ + 1; at < text_.size();) {
      const char c = text_[at];
      if (c == '"') {
        offset_ = at + 1;
        return value;
      }
      if (c == '\n') break;
      if (c != '\\') {
        value.push_back(c);
        ++at;
        continue;
      }
      auto escaped = unescape(at + 1, value);
      if (!escaped) return std::unexpected(std::move(escaped.error()));
      at = *escaped;
    }
    return fail("unterminated string");
  }

  // A ParseError at the current position (after blanks).
  [[nodiscard]] std::unexpected<ParseError> fail(std::string message) noexcept {
    skip_blanks();
    return fail_at(offset_, std::move(message));
  }

  // "expected {what}[ {context}], found {what is there}".
  [[nodiscard]] std::unexpected<ParseError> fail_expected(std::string_view what, std::string_view context) {
    skip_blanks();
    std::string message = "expected ";
    message += what;
    if (!context.empty()) {
      message += ' ';
      message += context;
    }
    message += ", found ";
    message += found();
    return fail_at(offset_, std::move(message));
  }

  // What the text holds at the current position, for messages: 'word', 'x', end of line, end of input.
  [[nodiscard]] std::string found() {
    skip_blanks();
    if (offset_ == text_.size()) return "end of input";
    if (text_[offset_] == '\n') return "end of line";
    std::size_t end = identifier_end_any(offset_);
    if (end == offset_) end = offset_ + 1;
    return in_quotes(text_.substr(offset_, end - offset_));
  }

  [[nodiscard]] std::size_t line() const noexcept { return line_; }
  [[nodiscard]] std::size_t column() const noexcept { return offset_ - line_start_ + 1; }
  [[nodiscard]] std::size_t offset() const noexcept { return offset_; }

 private:
  static bool is_identifier_start(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  static bool is_identifier_char(char c) noexcept {
    return is_identifier_start(c) || (c >= '0' && c <= '9') || c == '.';
  }

  // Whether the text continues with `literal` at `at`. The literals are a few characters long, so
  // comparing in place beats a call to memcmp.
  [[nodiscard]] bool continues_with(std::size_t at, std::string_view literal) const noexcept {
    if (text_.size() - at < literal.size()) return false;
    for (std::size_t i = 0; i < literal.size(); ++i) {
      if (text_[at + i] != literal[i]) return false;
    }
    return true;
  }

  // The digit's value in `base` (10 or 16), or -1. Decimal digits come first: they are nearly all.
  static int digit_value(char c, unsigned base) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (base != 16) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::size_t identifier_end(std::size_t at) const noexcept {
    if (at == text_.size() || !is_identifier_start(text_[at])) return at;
    while (at < text_.size() && is_identifier_char(text_[at])) ++at;
    return at;
  }

  // The end of a run of identifier characters, digits first included (for quoting what was found).
  std::size_t identifier_end_any(std::size_t at) const noexcept {
    while (at < text_.size() && is_identifier_char(text_[at])) ++at;
    return at;
  }

  void advance_line() noexcept {
    ++offset_;
    ++line_;
    line_start_ = offset_;
  }

  std::unexpected<ParseError> fail_at(std::size_t at, std::string message) const noexcept {
    return std::unexpected(ParseError{line_, at - line_start_ + 1, std::move(message)});
  }

  static std::string describe_literal(std::string_view literal) { return in_quotes(literal); }

  // Appended rather than `"'" + std::string(...)`, which g++ 12 at -O2 misreports as an
  // overlapping copy (-Wrestrict).
  static std::string in_quotes(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    quoted += text;
    quoted += '\'';
    return quoted;
  }

  // Decodes the escape whose first character (after '\') is at `at`; returns the offset after it.
  Parsed<std::size_t> unescape(std::size_t at, std::string& value) const {
    if (at == text_.size()) return fail_at(at, "unterminated string");
    // The short escapes `quoted` writes, and the characters they stand for.
    constexpr std::array<std::pair<char, char>, 6> kShortEscapes{
        {{'"', '"'}, {'\\', '\\'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'0', '\0'}}};
    for (const auto& [written, meant] : kShortEscapes) {
      if (text_[at] == written) {
        value.push_back(meant);
        return at + 1;
      }
    }
    if (text_[at] != 'u') return fail_at(at - 1, "unknown escape in string");
    // \u{h} or \u{hh}: one byte below 0x80, as `quoted` writes control characters.
    std::size_t cursor = at + 1;
    if (cursor == text_.size() || text_[cursor] != '{') return fail_at(at - 1, "expected '{' after \\u");
    unsigned code = 0;
    std::size_t digits = 0;
    for (++cursor; cursor < text_.size() && digit_value(text_[cursor], 16) >= 0 && digits < 2; ++cursor, ++digits) {
      code = code * 16 + static_cast<unsigned>(digit_value(text_[cursor], 16));
    }
    if (digits == 0 || cursor == text_.size() || text_[cursor] != '}' || code >= 0x80) {
      return fail_at(at - 1, "expected \\u{h} with one or two hexadecimal digits below 80");
    }
    value.push_back(static_cast<char>(code));
    return cursor + 1;
  }

  std::string_view text_;
  std::size_t offset_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

}  // namespace vorn::support

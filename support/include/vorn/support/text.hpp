// Helpers shared by the diagnostic text forms of every module.
//
// A type's text is written once, by its operator<<, straight into the caller's stream; its
// to_string is to_string_via_stream. Nested parts are streamed in place rather than built as
// strings and copied into their parent, and the multi-line dumps carry their indentation in an
// Indented writer, so printing costs the size of the output whatever the depth of nesting.
//
// Streaming also keeps text free of `"literal" + std::string`, which g++ 12 at -O2 and above
// misreports as an overlapping copy (-Wrestrict, an error under -Werror).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::support {

// A stream buffer that appends what is written through it to a string, so that a std::ostream
// on it writes text straight into that string, which the caller can read and trim at any time.
class AppendBuffer final : public std::streambuf {
 public:
  explicit AppendBuffer(std::string& target) noexcept : target_(&target) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) target_->push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    target_->append(text, static_cast<std::size_t>(count));
    return count;
  }

 private:
  std::string* target_;
};

// The text that `out << value` writes.
template <class T>
std::string to_string_via_stream(const T& value) {
  std::string text;
  AppendBuffer buffer(text);
  std::ostream out(&buffer);
  out << value;
  return text;
}

// Writes an item of a list as its own text form.
struct StreamItem {
  template <class T>
  void operator()(std::ostream& out, const T& item) const {
    out << item;
  }
};

// `items` separated by ", ", each written by `write(out, item)`; streamed with <<:
//
//     out << '[' << list(ids) << ']';
//     out << list(ids, [](std::ostream& o, ValueId id) { o << '%' << id.number(); });
template <class Range, class Write>
struct List {
  const Range& items;
  Write write;

  friend std::ostream& operator<<(std::ostream& out, const List& list) {
    bool first = true;
    for (const auto& item : list.items) {
      if (!first) out << ", ";
      first = false;
      list.write(out, item);
    }
    return out;
  }
};

template <class Range, class Write = StreamItem>
List<Range, Write> list(const Range& items, Write write = {}) {
  return {items, std::move(write)};
}

// An optional value as `Some(value)`, its value written by `write`, or `None`.
template <class T, class Write>
struct Maybe {
  const std::optional<T>& value;
  Write write;

  friend std::ostream& operator<<(std::ostream& out, const Maybe& maybe) {
    if (!maybe.value) return out << "None";
    out << "Some(";
    maybe.write(out, *maybe.value);
    return out << ')';
  }
};

template <class T, class Write = StreamItem>
Maybe<T, Write> maybe(const std::optional<T>& value, Write write = {}) {
  return {value, std::move(write)};
}

// Text forms show nesting by indentation up to this many levels; deeper lines are indented as the
// deepest shown. Uncapped, a text nested n deep would hold about n^2 blanks (60 GB at 100,000
// levels); capped, it stays linear in what it says. Every reader of these forms ignores indentation.
inline constexpr std::size_t kMaxIndentLevels = 32;

// The blanks that indent a line `depth` levels in: two per level, up to kMaxIndentLevels.
[[nodiscard]] constexpr std::size_t indentation(std::size_t depth) noexcept {
  return 2 * std::min(depth, kMaxIndentLevels);
}

// `count` spaces, for indentation and for lining up columns.
inline std::ostream& spaces(std::ostream& out, std::size_t count) {
  static constexpr std::string_view kSpaces = "                                ";
  for (std::size_t left = count; left != 0;) {
    const std::size_t chunk = std::min(left, kSpaces.size());
    out.write(kSpaces.data(), static_cast<std::streamsize>(chunk));
    left -= chunk;
  }
  return out;
}

// A stream and an indentation depth, for multi-line dumps. line() starts a line at the depth;
// nested(n) writes to the same stream n levels deeper, so a body is written directly under its
// parent and no level ever re-indents the text of the levels below it.
class Indented {
 public:
  explicit Indented(std::ostream& out, std::size_t depth = 0) noexcept : out_(&out), depth_(depth) {}

  // Two spaces per level, up to kMaxIndentLevels.
  std::ostream& line() const { return spaces(*out_, indentation(depth_)); }

  [[nodiscard]] Indented nested(std::size_t levels = 1) const noexcept { return Indented(*out_, depth_ + levels); }

 private:
  std::ostream* out_;
  std::size_t depth_;
};

// Lower-case hexadecimal digits, by value.
inline constexpr std::string_view kHexDigits = "0123456789abcdef";

// `text` as a double-quoted, escaped string: `"` and `\` are escaped, \n \r \t \0 keep their
// short escapes, and every other control character is written as \u{hex}. Bytes of 0x80 and
// above are copied unchanged, so UTF-8 passes through.
inline std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u{";
          if (byte >= 0x10) out.push_back(kHexDigits[byte >> 4]);
          out.push_back(kHexDigits[byte & 0xf]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
      }
    }
  }
  out.push_back('"');
  return out;
}

// `value` in lower-case hexadecimal with a 0x prefix: `0x52000`, `0x0`.
inline std::string hex(std::uint32_t value) {
  std::array<char, 8> reversed{};
  std::size_t length = 0;
  do {
    reversed[length++] = kHexDigits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  std::string out = "0x";
  while (length != 0) out.push_back(reversed[--length]);
  return out;
}

// hex as a list item writer: `out << list(words, write_hex)`.
inline void write_hex(std::ostream& out, std::uint32_t value) { out << hex(value); }

}  // namespace vorn::support

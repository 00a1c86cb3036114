// Helpers shared by the diagnostic text forms of every module.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::support {

// `text` as a double-quoted, escaped string: `"` and `\` are escaped, \n \r \t \0 keep their
// short escapes, and every other control character is written as \u{hex}. Bytes of 0x80 and
// above are copied unchanged, so UTF-8 passes through.
inline std::string quoted(std::string_view text) {
  constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                        '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u{";
          if (byte >= 0x10) out.push_back(digits[byte >> 4]);
          out.push_back(digits[byte & 0xf]);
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
  constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                        '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::array<char, 8> reversed{};
  std::size_t length = 0;
  do {
    reversed[length++] = digits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  std::string out = "0x";
  while (length != 0) out.push_back(reversed[--length]);
  return out;
}

}  // namespace vorn::support

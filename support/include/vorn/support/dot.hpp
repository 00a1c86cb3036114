// Helpers for writing graphviz DOT text.
#pragma once

#include <string>
#include <string_view>

namespace vorn::support {

// `text` as a DOT string: double-quoted, `"` and `\` escaped, a line break written as DOT's
// centred line break `\n`. Any other byte passes through (DOT reads UTF-8).
inline std::string dot_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace vorn::support

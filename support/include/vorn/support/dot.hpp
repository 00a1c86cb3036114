// Helpers for writing graphviz DOT text.
#pragma once

#include <cstddef>
#include <ostream>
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

// A value used more often than this is not drawn as edges from its producer: such edges run the
// length of the picture, and their crossings make graphviz's layout time explode (a weight
// shared by a hundred operations takes minutes). Each use gets a small reference node instead.
inline constexpr std::size_t kMostDrawnUses = 4;

// Reference node `number` (`ref<number>`), labelled `label` (the value and its type), and its
// edge into `to`; `attributes` are further edge attributes, each preceded by ", ".
inline void reference(std::ostream& out, std::size_t number, std::string_view label, std::string_view to,
                      std::string_view attributes) {
  out << "  ref" << number << " [shape=plaintext, fontsize=9, label=" << dot_quoted(label) << "];\n"
      << "  ref" << number << " -> " << to << " [arrowsize=0.6" << attributes << "];\n";
}

}  // namespace vorn::support

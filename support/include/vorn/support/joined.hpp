// Building short strings from pieces.
#pragma once

#include <string>
#include <type_traits>

namespace vorn::support {

// `parts` appended in order, numbers in decimal: joined("op", 7) is "op7". Built by appending,
// because `"literal" + std::string` is misreported by g++ 12 at -O2 and above as an overlapping
// copy (-Wrestrict, an error under -Werror).
template <class... Parts>
std::string joined(const Parts&... parts) {
  std::string out;
  const auto add = [&out](const auto& part) {
    using Part = std::decay_t<decltype(part)>;
    if constexpr (std::is_arithmetic_v<Part> && !std::is_same_v<Part, char>) {
      out += std::to_string(part);
    } else {
      out += part;
    }
  };
  (add(parts), ...);
  return out;
}

}  // namespace vorn::support

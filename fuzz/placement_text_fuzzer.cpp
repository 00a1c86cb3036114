// Every placement text that parses prints to a fixed point: its printed text parses to the same
// placement and prints again unchanged. A text that does not parse names a line and a column.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorn/codegen/place.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace place = vorn_codegen::place;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto placement = place::parse_placement(text);
  if (!placement) {
    if (placement.error().line == 0 || placement.error().column == 0 || placement.error().message.empty()) {
      std::abort();
    }
    return 0;
  }
  const std::string printed = place::print(*placement);
  const auto again = place::parse_placement(printed);
  if (!again || !(*again == *placement) || place::print(*again) != printed) std::abort();
  return 0;
}

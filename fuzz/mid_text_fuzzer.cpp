// Every lowered-graph text either fails to parse or prints as a fixed point: the printed text
// parses to an equal graph that prints the same text again. Formats alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorn/codegen/mid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace mid = vorn_codegen::mid;
  if (const auto graph = mid::parse(text)) {
    const std::string printed = mid::print(*graph);
    const auto again = mid::parse(printed);
    if (!again || !(*again == *graph) || mid::print(*again) != printed) std::abort();
  }
  if (const auto format = mid::parse_format(text)) {
    const auto again = mid::parse_format(mid::print(*format));
    if (!again || *again != *format) std::abort();
  }
  return 0;
}

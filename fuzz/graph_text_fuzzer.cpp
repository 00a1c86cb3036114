// Every graph text either fails to parse or prints to a fixed point: the printed text parses back
// to the same graph and prints the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorn/codegen/graph.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto graph = vorn_codegen::graph::parse(text);
  if (!graph) {
    if (vorn_codegen::graph::to_string(graph.error()).empty()) std::abort();
    return 0;
  }
  const std::string printed = vorn_codegen::graph::print(*graph);
  const auto again = vorn_codegen::graph::parse(printed);
  if (!again || *again != *graph || vorn_codegen::graph::print(*again) != printed) std::abort();
  return 0;
}

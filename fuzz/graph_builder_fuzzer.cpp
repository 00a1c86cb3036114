// Any sequence of builder calls: every call returns a value or an error, never a crash, and a
// failed call leaves the graph as it was (a failed repeat moves only the counters). The graph
// built prints to text that parses back to it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "graph_calls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::FuzzedSource source(data, size);
  const vorn_codegen::graph::ComputeGraph graph = vorn::fuzz::GraphCalls(source).build(true);
  const std::string text = vorn_codegen::graph::print(graph);
  const auto again = vorn_codegen::graph::parse(text);
  if (!again || !(*again == graph)) {
    std::fprintf(
        stderr, "%s\n%s\n", text.c_str(),
        again ? vorn_codegen::graph::print(*again).c_str() : vorn_codegen::graph::to_string(again.error()).c_str());
    std::abort();
  }
  return 0;
}

// Any sequence of builder calls: every call returns a value or an error, never a crash, and a
// failed call leaves the graph as it was (a failed repeat moves only the counters). The graph
// built prints to text that parses back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "graph_calls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::FuzzedSource source(data, size);
  const vorn_codegen::graph::ComputeGraph graph = vorn::fuzz::GraphCalls(source).build(true);
  const auto again = vorn_codegen::graph::parse(vorn_codegen::graph::print(graph));
  if (!again || !(*again == graph)) std::abort();
  return 0;
}

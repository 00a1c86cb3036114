// vornc dot GRAPH|LOWERED: the DOT picture of either text, told apart by its header line.
#include "driver.hpp"
#include "loaders.hpp"

namespace vornc {

Result<Output> run_dot(const DotOptions& options) {
  auto text = read_input(options.input);
  if (!text) return std::unexpected(text.error());
  if (has_header(*text, "vorn.mid")) {
    auto lowered = parse_mid(*text, options.input);
    if (!lowered) return std::unexpected(lowered.error());
    return Output{vorn_codegen::mid::to_dot(*lowered), {}};
  }
  auto graph = parse_graph(*text, options.input);
  if (!graph) return std::unexpected(graph.error());
  return Output{vorn_codegen::graph::to_dot(*graph), {}};
}

}  // namespace vornc

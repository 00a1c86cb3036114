// vornc verify GRAPH: parse, verify, print back in the printer's normal form.
#include "driver.hpp"
#include "loaders.hpp"

namespace vornc {

Result<Output> run_verify(const VerifyOptions& options) {
  namespace graph = vorn_codegen::graph;
  auto text = read_input(options.graph);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_graph(*text, options.graph);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto verified = graph::verify(*parsed); !verified) {
    return std::unexpected(input_error(options.graph, graph::to_string(verified.error())));
  }
  return Output{graph::print(*parsed), {}};
}

}  // namespace vornc

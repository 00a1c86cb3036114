// Lowers two small compute graphs with the toy cost model and prints what lowering chose: every
// value with its shape, precision and layout, every operation with its operands, results and
// estimated cost (loop bodies indented), and the total.
#include <cstdio>

#include "sample_graphs.hpp"
#include "vorn/codegen/graph.hpp"
#include "vorn/codegen/mid.hpp"

namespace {

using vorn_codegen::graph::ComputeGraph;
namespace mid = vorn_codegen::mid;

void print_lowering(const char* title, const ComputeGraph& graph, const mid::LoweringConfig& config) {
  const auto lowered = mid::lower(graph, config, mid::ToyCostModel{});
  std::printf("== %s\n", title);
  if (!lowered) {
    std::printf("lowering failed: %s\n\n", to_string(lowered.error()).c_str());
    return;
  }
  std::printf("%s\n", mid::print(*lowered).c_str());
}

}  // namespace

int main() {
  const vorn::samples::Sample product = vorn::samples::typical_product();
  print_lowering("matrix product", product.graph, product.config);
  const vorn::samples::Sample loop = vorn::samples::demo_loop();
  print_lowering("loop of count 2", loop.graph, loop.config);
  return 0;
}

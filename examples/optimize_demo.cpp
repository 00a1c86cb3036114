// Lowers the sample graphs with the toy cost model, optimizes each lowering and prints what the
// passes did, the estimated cost before and after, and the optimized graph.
#include <cstdio>

#include "sample_graphs.hpp"
#include "vorn/codegen/mid.hpp"

namespace {

namespace mid = vorn_codegen::mid;

void print_optimized(const char* title, const vorn::samples::Sample& sample) {
  const mid::ToyCostModel model;
  const auto lowered = mid::lower(sample.graph, sample.config, model);
  std::printf("== %s\n", title);
  if (!lowered) {
    std::printf("lowering failed: %s\n\n", to_string(lowered.error()).c_str());
    return;
  }
  const mid::Optimized optimized = mid::optimize_explained(*lowered, model);
  std::printf("%s\n%s\n", to_string(optimized.report).c_str(), mid::print(optimized.graph).c_str());
}

}  // namespace

int main() {
  print_optimized("matrix product", vorn::samples::typical_product());
  print_optimized("loop of count 2", vorn::samples::demo_loop());
  print_optimized("transformer block", vorn::samples::transformer_block());
  return 0;
}

// Lowerings of the random hand-built graphs of <vorn/testing/random_graph.hpp> that the graph
// verifier accepts, every input in a random format, for the tests that run over many graphs.
#pragma once

#include <cstdint>
#include <random>

#include "vorn/codegen/mid.hpp"
#include "vorn/testing/random_graph.hpp"

namespace vorn_codegen::mid {

// Formats that make lowering convert: both precisions, in the layouts the plans ask for and not.
inline TensorFormat random_format(std::mt19937& random) {
  const Layout layouts[] = {row_major(Sharding::Rows, 4), row_major(Sharding::Heads, 4), amp_left(16, 4),
                            amp_output(4)};
  const Precision precision = random() % 2 == 0 ? Precision{Precision::F16{}} : Precision{Precision::F32{}};
  return {precision, layouts[random() % 4]};
}

// Calls `visit(n, lowered)` for each of the first `graphs` graphs of `seed` that lowers.
template <class Visit>
void for_each_lowering(std::uint32_t seed, int graphs, Visit visit) {
  vorn::testing::RandomHandBuilt random(vorn::testing::MersenneSource{seed});
  std::mt19937 formats(seed);
  for (int n = 0; n < graphs; ++n) {
    const graph::ComputeGraph built = random.graph();
    if (!graph::verify(built)) continue;
    LoweringConfig config{4};
    for (const graph::GraphInput& input : built.inputs()) config.inputs.emplace(input.value, random_format(formats));
    auto lowered = lower(built, config, ToyCostModel{});
    if (!lowered) continue;  // only a configuration can stop it (covered by verify_lower_test)
    visit(n, *std::move(lowered));
  }
}

}  // namespace vorn_codegen::mid

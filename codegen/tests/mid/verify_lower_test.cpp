// What verify promises the lowering, checked over the random hand-built graphs of
// <vorn/testing/random_graph.hpp>. Whenever verify accepts a graph, lowering it with every input
// configured succeeds: nothing in a verified graph's structure can stop the lowering.
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builders.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/testing/expected.hpp"
#include "vorn/testing/random_graph.hpp"

namespace vorn_codegen::mid {
namespace {

using graph::ComputeGraph;
using vorn::testing::IsOk;

TEST(VerifyAndLower, AGraphThatVerifiesLowers) {
  const Layout rows = row_major(Sharding::Rows, 4);
  int verified = 0;
  int rejected = 0;
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    vorn::testing::RandomHandBuilt random(vorn::testing::MersenneSource{seed});
    for (int n = 0; n < 1000; ++n) {
      const ComputeGraph graph = random.graph();
      const auto verdict = graph::verify(graph);
      if (!verdict) {
        ++rejected;
        continue;
      }
      ++verified;
      LoweringConfig config{4};
      for (const graph::GraphInput& input : graph.inputs()) config.inputs.emplace(input.value, testing::f16(rows));
      const auto lowered = lower(graph, config, ToyCostModel{});
      ASSERT_THAT(lowered, IsOk()) << "seed " << seed << ", graph " << n << ":\n" << graph;
    }
  }
  // Both verdicts stay common, so the check above keeps seeing loops that only just verify.
  EXPECT_GT(verified, 600);
  EXPECT_GT(rejected, 600);
}

}  // namespace
}  // namespace vorn_codegen::mid

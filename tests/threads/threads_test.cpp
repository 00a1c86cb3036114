// The library keeps no state between calls. Lowering and emission of independent inputs on eight
// threads at once, and lowering of one shared graph from eight threads, give exactly what the same
// calls give one at a time. Under ThreadSanitizer (the tsan preset) a data race fails the run.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <random>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/codegen.hpp"
#include "vorn/testing/emit_cases.hpp"
#include "vorn/testing/expected.hpp"

namespace {

namespace graph = vorn_codegen::graph;
namespace mid = vorn_codegen::mid;
using vorn::testing::IsOk;

constexpr std::size_t kThreads = 8;

// A chain of `length` rounds of a product with the weight, an added bias and the activation.
graph::ComputeGraph chain(std::size_t length) {
  graph::ComputeGraph g;
  graph::ValueId x = *g.host_input("x", {16, 16});
  const graph::ValueId w = *g.parameter("w", {16, 16});
  const graph::ValueId b = *g.parameter("b", {16});
  for (std::size_t i = 0; i < length; ++i) {
    x = *g.gemm(x, w);
    x = *g.add(x, b);
    x = *g.inferred_result(graph::OperationKind::Gelu{}, {x});
  }
  EXPECT_THAT(g.set_outputs({x}), IsOk());
  return g;
}

mid::LoweringConfig config() {
  const auto rows = mid::row_major(mid::Sharding::Rows, 4);
  return mid::LoweringConfig{4}
      .with_input(graph::ValueId{0}, mid::TensorFormat{mid::Precision::F32{}, rows})
      .with_input(graph::ValueId{1}, mid::TensorFormat{mid::Precision::F16{}, rows})
      .with_input(graph::ValueId{2}, mid::TensorFormat{mid::Precision::F16{}, rows});
}

// Runs `work(i)` for i in [0, kThreads) on a thread each, all at once.
template <class Work>
void on_threads(Work work) {
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
  for (std::thread& thread : threads) thread.join();
}

TEST(Threads, IndependentLoweringsAndEmissionsMatchTheirSerialResults) {
  vorn::testing::SeededSource source{std::mt19937(20261213)};
  vorn::testing::EmitCaseGenerator generator(source);
  std::vector<graph::ComputeGraph> graphs;
  std::vector<vorn::testing::EmitCase> programs;
  std::vector<std::expected<mid::MidGraph, mid::LoweringError>> lowered_alone;
  std::vector<std::expected<vorn_codegen::GeneratedProgram, vorn_codegen::CodegenError>> emitted_alone;
  for (std::size_t i = 0; i < kThreads; ++i) {
    graphs.push_back(chain(20 + 7 * i));
    programs.push_back(generator.next());
    lowered_alone.push_back(mid::lower(graphs[i], config(), mid::ToyCostModel{}));
    const vorn::testing::EmitCase& c = programs[i];
    emitted_alone.push_back(vorn_codegen::emit(c.program, c.symbols, c.host, c.options));
    ASSERT_THAT(lowered_alone[i], IsOk());
    ASSERT_THAT(emitted_alone[i], IsOk());
  }

  std::vector<std::expected<mid::MidGraph, mid::LoweringError>> lowered(
      kThreads, std::unexpected(mid::LoweringError::EmptyTileGroup{}));
  std::vector<std::expected<vorn_codegen::GeneratedProgram, vorn_codegen::CodegenError>> emitted(
      kThreads, std::unexpected(vorn_codegen::CodegenError::Invalid{"not run"}));
  on_threads([&](std::size_t i) {
    for (int round = 0; round < 3; ++round) {
      lowered[i] = mid::lower(graphs[i], config(), mid::ToyCostModel{});
      const vorn::testing::EmitCase& c = programs[i];
      emitted[i] = vorn_codegen::emit(c.program, c.symbols, c.host, c.options);
    }
  });
  EXPECT_EQ(lowered, lowered_alone);
  EXPECT_EQ(emitted, emitted_alone);
}

TEST(Threads, OneSharedGraphLowersTheSameOnEveryThread) {
  const graph::ComputeGraph shared = chain(200);
  const mid::ToyCostModel model;
  const auto alone = mid::lower(shared, config(), model);
  ASSERT_THAT(alone, IsOk());
  std::vector<std::expected<mid::MidGraph, mid::LoweringError>> lowered(
      kThreads, std::unexpected(mid::LoweringError::EmptyTileGroup{}));
  on_threads([&](std::size_t i) { lowered[i] = mid::lower(shared, config(), model); });
  for (const auto& result : lowered) EXPECT_EQ(result, alone);
}

}  // namespace

// Cold, single-shot building and lowering: what a compiler pays when it calls the library once per
// model. One process builds one chain of N operations (gemm, add of a bias, Gelu, in turn; see
// build_chain_graph), then lowers it once, and prints nanoseconds per operation for each step.
//
//   cold_build [operations]    (default 1000000)
//
// Bytes are counted through a replacement of the global operator new and delete in this program:
// every byte requested and not yet released (allocator overhead not included). Reported: the
// bytes the finished graph holds, the peak held while building (growth that copies a list holds
// the old and the new buffer at once), and the bytes the lowered graph holds.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "counting_new.hpp"
#include "graph_workload.hpp"
#include "vorn/codegen/mid.hpp"

namespace {

namespace graph = vorn_codegen::graph;
namespace mid = vorn_codegen::mid;
using Clock = std::chrono::steady_clock;

double nanoseconds(Clock::duration duration) { return std::chrono::duration<double, std::nano>(duration).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t operations = argc > 1 ? std::stoul(argv[1]) : 1'000'000;
  const double count = static_cast<double>(operations);

  const std::size_t before_build = live_bytes;
  peak_bytes = live_bytes;
  const auto build_start = Clock::now();
  std::optional<graph::ComputeGraph> built = graph::build_chain_graph(operations);
  const auto build_time = Clock::now() - build_start;
  const std::size_t graph_bytes = live_bytes - before_build;
  const std::size_t build_peak = peak_bytes - before_build;

  const mid::TensorFormat f16_rows{mid::Precision::F16{}, mid::row_major(mid::Sharding::Rows, 4)};
  mid::LoweringConfig config{4};
  for (const graph::GraphInput& input : built->inputs()) config = std::move(config).with_input(input.value, f16_rows);
  const mid::ToyCostModel model;

  const std::size_t before_lower = live_bytes;
  const auto lower_start = Clock::now();
  auto lowered = mid::lower(*built, config, model);
  const auto lower_time = Clock::now() - lower_start;
  const std::size_t lowered_bytes = live_bytes - before_lower;
  if (!lowered) {
    std::fprintf(stderr, "lowering failed: %s\n", to_string(lowered.error()).c_str());
    return 1;
  }

  std::printf("operations              %zu\n", operations);
  std::printf("build ns/op             %.0f\n", nanoseconds(build_time) / count);
  std::printf("lower ns/op             %.0f\n", nanoseconds(lower_time) / count);
  std::printf("lower / build           %.2f\n", nanoseconds(lower_time) / nanoseconds(build_time));
  std::printf("graph bytes/op held     %.1f\n", static_cast<double>(graph_bytes) / count);
  std::printf("graph bytes/op peak     %.1f\n", static_cast<double>(build_peak) / count);
  std::printf("lowered bytes/op held   %.1f\n", static_cast<double>(lowered_bytes) / count);
  return 0;
}

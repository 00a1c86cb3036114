// Lowering of any graph the builder accepts, hand-made loop records included, with any
// configuration: a lowered graph or an error, never a crash. A lowered graph's estimated cost is
// the saturating sum of its operations' costs, and its text parses back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "graph_calls.hpp"
#include "vorn/codegen/mid.hpp"

namespace mid = vorn_codegen::mid;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::FuzzedSource source(data, size);
  const auto tiles = static_cast<std::uint16_t>(source.uniform(0, 5));
  static constexpr const char* kFormats[] = {"F16:row_major(Rows,4)", "F32:row_major(Rows,4)",
                                             "F16:amp_left(16,4)",    "F16:amp_right(16,4)",
                                             "F32:amp_output(4)",     "F8F143(1):row_major(Rows,4)"};
  mid::LoweringConfig config(tiles);
  for (std::uint32_t value = 0; value < 8; ++value) {
    if (source.uniform(0, 7) == 0) continue;  // now and then an input without a format
    const auto format = mid::parse_format(kFormats[source.uniform(0, 5)]);
    if (!format) std::abort();
    config = std::move(config).with_input(vorn_codegen::graph::ValueId{value}, *format);
  }
  if (source.chance()) {
    config.gemm_precisions.clear();
    const auto count = source.uniform(0, 2);
    for (std::uint64_t i = 0; i < count; ++i) {
      config.gemm_precisions.push_back(source.chance() ? mid::Precision{mid::Precision::F16{}}
                                                       : mid::Precision{mid::Precision::F32{}});
    }
  }
  const vorn_codegen::graph::ComputeGraph graph = vorn::fuzz::GraphCalls(source).build(false);

  const auto lowered = mid::lower(graph, config, mid::ToyCostModel{});
  if (!lowered) {
    if (mid::to_string(lowered.error()).empty()) std::abort();
    return 0;
  }
  std::uint64_t total = 0;
  for (const mid::MidOperation& operation : lowered->operations) {
    total = operation.estimated_cost > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + operation.estimated_cost;
  }
  if (total != lowered->estimated_cost) std::abort();
  const auto again = mid::parse(mid::print(*lowered));
  if (!again || !(*again == *lowered)) std::abort();
  return 0;
}

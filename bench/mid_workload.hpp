// The lowering configuration of the benchmark workload (graph_workload.hpp): every input in F16
// row_major(Rows, 4), tile count 4, default matrix precisions. Shared by the lowering and
// optimisation benchmarks so that both measure the same lowered graphs.
#pragma once

#include <chrono>
#include <cstddef>
#include <utility>

#include "vorn/codegen/graph.hpp"
#include "vorn/codegen/mid.hpp"

namespace vorn_codegen::mid {

inline LoweringConfig workload_config(const graph::ComputeGraph& graph) {
  const TensorFormat f16_rows{Precision::F16{}, row_major(Sharding::Rows, 4)};
  LoweringConfig config{4};
  for (const graph::GraphInput& input : graph.inputs()) config = std::move(config).with_input(input.value, f16_rows);
  return config;
}

// Wall time per graph operation in nanoseconds: `total` over `iterations` runs on graphs of
// `operations` operations.
inline double ns_per_operation(std::chrono::steady_clock::duration total, double iterations, std::size_t operations) {
  return std::chrono::duration<double, std::nano>(total).count() / (iterations * static_cast<double>(operations));
}

}  // namespace vorn_codegen::mid

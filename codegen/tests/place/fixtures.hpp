// Shared by the placement tests: small lowered graphs, the corpus the property tests run over,
// and the end-to-end check (emit every tile, simulate it, compare its calls with its steps).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph_workload.hpp"
#include "mid_workload.hpp"
#include "random_lowerings.hpp"
#include "vorn/codegen/emit.hpp"
#include "vorn/codegen/graph.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/codegen/place.hpp"
#include "vorn/sim.hpp"
#include "vorn/testing/place_simulation.hpp"

namespace vorn_codegen::place::testing {

namespace graph = vorn_codegen::graph;
using mid::Precision;
using mid::Sharding;
using mid::TensorFormat;

inline const TensorFormat kF32Rows2{Precision::F32{}, mid::row_major(Sharding::Rows, 2)};

template <class T, class E>
T must(std::expected<T, E> result) {
  if (!result) throw std::logic_error("fixture rejected: " + to_string(result.error()));
  return *std::move(result);
}

// Lowers `built` with every input in `format` and `tiles` tiles.
inline mid::MidGraph lowered(const graph::ComputeGraph& built, const TensorFormat& format, std::uint16_t tiles) {
  mid::LoweringConfig config{tiles};
  for (const graph::GraphInput& input : built.inputs()) config = std::move(config).with_input(input.value, format);
  return must(mid::lower(built, config, mid::ToyCostModel{}));
}

// x [4, 8], gelu(x) as the output.
inline mid::MidGraph gelu_graph() {
  graph::ComputeGraph built;
  const graph::ValueId x = must(built.host_input("x", {4, 8}));
  const graph::ValueId y = must(built.inferred_result(graph::OperationKind::Gelu{}, {x}));
  must(built.set_outputs({y}));
  return lowered(built, kF32Rows2, 2);
}

// x [4, 8] + b [8], broadcast: every tile gathers the whole of b.
inline mid::MidGraph bias_graph() {
  graph::ComputeGraph built;
  const graph::ValueId x = must(built.host_input("x", {4, 8}));
  const graph::ValueId b = must(built.parameter("b", {8}));
  const graph::ValueId y = must(built.add(x, b));
  must(built.set_outputs({y}));
  return lowered(built, kF32Rows2, 2);
}

// (((x [4, 8] w [8, 8]) u [8, 256]) v [256, 8]) w, optimised (so that both gemms read the same
// rearranged w): two gemms read the whole of w, with wider products between them.
inline mid::MidGraph twice_weighted_graph() {
  graph::ComputeGraph built;
  const graph::ValueId x = must(built.host_input("x", {4, 8}));
  const graph::ValueId w = must(built.parameter("w", {8, 8}));
  const graph::ValueId u = must(built.parameter("u", {8, 256}));
  const graph::ValueId v = must(built.parameter("v", {256, 8}));
  const graph::ValueId wide = must(built.gemm(must(built.gemm(x, w)), u));
  must(built.set_outputs({must(built.gemm(must(built.gemm(wide, v)), w))}));
  return mid::optimize(lowered(built, kF32Rows2, 2), mid::ToyCostModel{});
}

// A loop of `count` iterations: h = gelu(h + b), b invariant; then a gemm with w.
inline mid::MidGraph loop_graph(std::uint32_t count) {
  graph::ComputeGraph built;
  const graph::ValueId x = must(built.host_input("x", {8, 16}));
  const graph::ValueId b = must(built.parameter("b", {16}));
  const graph::ValueId w = must(built.parameter("w", {16, 16}));
  auto looped = must(built.repeat(
      count, {x}, {b}, {},
      [](graph::RegionBuilder& body,
         const graph::RepeatArguments& arguments) -> std::expected<std::vector<graph::ValueId>, graph::GraphError> {
        auto sum = body.inferred_result(graph::OperationKind::Add{}, {arguments.carried[0], arguments.invariants[0]});
        if (!sum) return std::unexpected(sum.error());
        auto activated = body.inferred_result(graph::OperationKind::Gelu{}, {*sum});
        if (!activated) return std::unexpected(activated.error());
        return std::vector<graph::ValueId>{*activated};
      }));
  const graph::ValueId y = must(built.gemm(looped[0], w));
  must(built.set_outputs({y}));
  return lowered(built, TensorFormat{Precision::F16{}, mid::row_major(Sharding::Rows, 4)}, 4);
}

struct Case {
  std::string name;
  mid::MidGraph graph;
  std::uint16_t tiles;
};

// Random lowerings (and their optimised forms), the benchmark workloads and the loops.
inline std::vector<Case> corpus() {
  std::vector<Case> cases;
  mid::for_each_lowering(20260611, 160, [&](int n, mid::MidGraph graph) {
    cases.push_back({"random " + std::to_string(n) + " optimised", mid::optimize(graph, mid::ToyCostModel{}), 4});
    cases.push_back({"random " + std::to_string(n), std::move(graph), 4});
  });
  for (const std::size_t operations : {std::size_t{12}, std::size_t{40}}) {
    const graph::ComputeGraph workload = graph::build_workload_graph(operations);
    mid::MidGraph lowered_workload = must(mid::lower(workload, mid::workload_config(workload), mid::ToyCostModel{}));
    cases.push_back({"workload " + std::to_string(operations) + " optimised",
                     mid::optimize(lowered_workload, mid::ToyCostModel{}), 4});
    cases.push_back({"workload " + std::to_string(operations), std::move(lowered_workload), 4});
    const graph::ComputeGraph chain = graph::build_chain_graph(operations);
    cases.push_back({"chain " + std::to_string(operations),
                     must(mid::lower(chain, mid::workload_config(chain), mid::ToyCostModel{})), 4});
  }
  cases.push_back({"loop 3", loop_graph(3), 4});
  cases.push_back({"loop 3 optimised", mid::optimize(loop_graph(3), mid::ToyCostModel{}), 4});
  return cases;
}

// The end-to-end check lives with the shared test support, for the fuzz target too.
using vorn::testing::simulation_fault;

}  // namespace vorn_codegen::place::testing

// vorn_timing: the C++ side of each comparison in bench/python_bench.py, timed in C++. A module of
// the benchmarks, not of the product: it takes the graph and configuration objects of `vorn`
// (import vorn first, so that their types are registered).
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "vorn/codegen/graph.hpp"
#include "vorn/codegen/mid.hpp"

namespace py = pybind11;

namespace {

// The chain bench/python_bench.py builds from Python: `operations` alternating gemm and add on an
// 8x8 state and weight.
vorn_codegen::graph::ComputeGraph build_chain(std::uint32_t operations) {
  vorn_codegen::graph::ComputeGraph graph;
  auto state = graph.host_input("x", {8, 8});
  const auto weight = graph.parameter("w", {8, 8});
  if (!state || !weight) throw std::logic_error("the chain's inputs were rejected");
  for (std::uint32_t i = 0; i < operations; ++i) {
    state = i % 2 == 0 ? graph.gemm(*state, *weight) : graph.add(*state, *weight);
    if (!state) throw std::logic_error("the chain was rejected");
  }
  return graph;
}

}  // namespace

PYBIND11_MODULE(vorn_timing, m) {
  m.doc() = "Timing hooks for bench/python_bench.py.";
  m.def(
      "build_chain_seconds",
      [](std::uint32_t operations) {
        const auto start = std::chrono::steady_clock::now();
        const auto graph = build_chain(operations);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (graph.operations().size() != operations) throw std::logic_error("the chain is short");
        return elapsed.count();
      },
      py::arg("operations"));
  m.def(
      "lower_seconds",
      [](const vorn_codegen::graph::ComputeGraph& graph, const vorn_codegen::mid::LoweringConfig& config) {
        const auto start = std::chrono::steady_clock::now();
        const auto lowered = vorn_codegen::mid::lower(graph, config, vorn_codegen::mid::ToyCostModel{});
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (!lowered) throw std::runtime_error(to_string(lowered.error()));
        return elapsed.count();
      },
      py::arg("graph"), py::arg("config"));
}

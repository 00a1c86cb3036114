// The extension module vorn._vorn: one submodule per library module. The package's __init__.py
// makes them importable as vorn.graph, vorn.mid, vorn.emit, vorn.exchange and vorn.sim.
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "common.hpp"
#include "vorn/support/chunk_cache.hpp"
#include "vorn/version.hpp"

namespace vorn_python {

namespace {

py::module_ submodule(py::module_& parent, const char* name) {
  py::module_ module = parent.def_submodule(name);
  // Classes take their __module__ from this, so they print as vorn.graph.ValueId.
  module.attr("__name__") = py::str(std::string("vorn.") + name);
  return module;
}

// The same chain the speed script builds from Python: `operations` alternating gemm and add on
// an 8x8 state and weight.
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

// The calling thread's cache of freed graph chunks. Python frees a graph on the thread that drops
// its last reference, so the cache these reach is the one that graph's chunks went to.
void bind_chunk_cache(py::module_& m) {
  m.def("chunk_cache_bytes", &vorn::support::chunk_cache_bytes,
        "The bytes of freed graph storage this thread keeps for the next graph.");
  m.def("chunk_cache_limit", &vorn::support::chunk_cache_limit, "The most this thread keeps (256 MiB unless changed).");
  m.def("set_chunk_cache_limit", &vorn::support::set_chunk_cache_limit, py::arg("bytes"),
        "Sets the most this thread keeps, freeing what it holds beyond it; 0 turns the cache off.");
  m.def("release_chunk_cache", &vorn::support::release_chunk_cache,
        "Frees what this thread keeps, for a program done with graphs; later frees are kept again.");
}

}  // namespace

void bind_bench(py::module_& m) {
  m.doc() = "Timing hooks for bench/python_bench.py: the C++ side of each comparison, timed in C++.";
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
        if (!lowered) raise(lowered.error());
        return elapsed.count();
      },
      py::arg("graph"), py::arg("config"));
}

}  // namespace vorn_python

namespace py = pybind11;

PYBIND11_MODULE(_vorn, m) {
  namespace vp = vorn_python;
  m.doc() = "Python bindings of vorn-codegen; import the package `vorn`.";
  m.attr("__version__") = vorn::version;
  vp::define_base_error(m);
  vp::define_error(m, "ParseError", vp::ErrorSlot::Parse);
  vp::bind_chunk_cache(m);

  py::module_ graph = vp::submodule(m, "graph");
  py::module_ mid = vp::submodule(m, "mid");
  py::module_ emit = vp::submodule(m, "emit");
  py::module_ exchange = vp::submodule(m, "exchange");
  py::module_ sim = vp::submodule(m, "sim");
  py::module_ bench = vp::submodule(m, "_bench");
  vp::bind_graph(graph);
  vp::bind_mid(mid);
  vp::bind_exchange(exchange);
  vp::bind_emit(emit);
  vp::bind_sim(sim);
  vp::bind_text(graph, mid, emit, exchange);
  vp::bind_analysis(graph, mid);
  vp::bind_bench(bench);
}

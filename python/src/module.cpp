// The extension module vorn._vorn: one submodule per library module. The package's __init__.py
// makes them importable as vorn.graph, vorn.mid, vorn.emit, vorn.exchange, vorn.sim and vorn.place.
#include "common.hpp"
#include "vorn/version.hpp"

namespace vorn_python {

namespace {

py::module_ submodule(py::module_& parent, const char* name) {
  py::module_ module = parent.def_submodule(name);
  // Classes take their __module__ from this, so they print as vorn.graph.ValueId.
  module.attr("__name__") = py::str(std::string("vorn.") + name);
  return module;
}

}  // namespace

}  // namespace vorn_python

namespace py = pybind11;

PYBIND11_MODULE(_vorn, m) {
  namespace vp = vorn_python;
  m.doc() = "Python bindings of vorn-codegen; import the package `vorn`.";
  m.attr("__version__") = vorn::version;
  vp::define_base_error(m);
  vp::define_error(m, "ParseError", vp::ErrorSlot::Parse);

  py::module_ graph = vp::submodule(m, "graph");
  py::module_ mid = vp::submodule(m, "mid");
  py::module_ emit = vp::submodule(m, "emit");
  py::module_ exchange = vp::submodule(m, "exchange");
  py::module_ sim = vp::submodule(m, "sim");
  py::module_ place = vp::submodule(m, "place");
  vp::bind_graph(graph);
  vp::bind_mid(mid);
  vp::bind_exchange(exchange);
  vp::bind_emit(emit);
  vp::bind_sim(sim);
  vp::bind_place(place);
  vp::bind_text(graph, mid, emit, exchange);
  vp::bind_analysis(graph, mid);
}

// print and parse of every text format, each in the module of what it reads.
#include <string>
#include <string_view>

#include "common.hpp"

namespace vorn_python {

// Puts each print and parse into the module of the type it reads or writes. So vorn.graph,
// vorn.mid and vorn.emit each get their own print and parse, and vorn.exchange gets assemble.
void bind_text(py::module_& graph, py::module_& mid, py::module_& emit, py::module_& exchange) {
  namespace g = vorn_codegen::graph;
  namespace m = vorn_codegen::mid;

  // Only graph.parse raises GraphTextError; the mid, emit and exchange readers raise
  // vorn.ParseError.
  define_error(graph, "GraphTextError", ErrorSlot::GraphText);
  graph.def(
      "print", [](const g::ComputeGraph& value) { return g::print(value); }, py::arg("graph"),
      "The graph text (`vorn.graph 1` ...).");
  graph.def(
      "parse", [](std::string_view text) { return value_or_raise(g::parse(text)); }, py::arg("text"),
      "The graph a graph text holds; raises GraphTextError.");

  mid.def(
      "print", [](const m::MidGraph& value) { return m::print(value); }, py::arg("graph"),
      "The lowered graph text (`vorn.mid 1` ...).");
  // Overloads mid.print by argument type: a MidGraph or a TensorFormat. The keyword differs
  // between them, graph or format.
  mid.def(
      "print", [](const m::TensorFormat& value) { return m::print(value); }, py::arg("format"),
      "A format as a command line takes it: `F16:row_major(Rows,4)`.");
  mid.def(
      "parse", [](std::string_view text) { return value_or_raise(m::parse(text)); }, py::arg("text"),
      "The lowered graph a text holds; raises vorn.ParseError.");
  // Reads back exactly what print writes for one format, for example "F16:row_major(Rows,4)".
  mid.def(
      "parse_format", [](std::string_view text) { return value_or_raise(m::parse_format(text)); }, py::arg("text"),
      "Exactly one format as print writes it; raises vorn.ParseError.");

  emit.def(
      "print", [](const vorn_codegen::ProgramFile& file) { return vorn_codegen::print(file); }, py::arg("file"),
      "The program text (`vorn.program 1` ...).");
  emit.def(
      "parse", [](std::string_view text) { return value_or_raise(vorn_codegen::parse(text)); }, py::arg("text"),
      "The program file a text holds; raises vorn.ParseError.");

  // The assembled words come back as a tuple, not a list.
  exchange.def(
      "assemble", [](std::string_view text) { return to_tuple(value_or_raise(vorn_exchange::assemble(text))); },
      py::arg("text"), "The words of an assembly text; raises vorn.ParseError.");
}

}  // namespace vorn_python

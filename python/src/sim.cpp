// vorn.sim: listings and simulated runs of generated code.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common.hpp"

namespace vorn_python {

namespace {

using namespace vorn_sim;

// Views the bytes object's own buffer without copying it. The span is valid only while the
// py::bytes argument is alive, which holds for the single call it is passed to. Empty bytes give
// an empty span.
std::span<const std::uint8_t> image_of(const py::bytes& image) {
  const std::string_view view = image;
  return {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()};
}

}  // namespace

// Binds vorn.sim: its error, the trace event records, the run options and result, and the
// overloads of disassemble and simulate.
void bind_sim(py::module_& m) {
  m.doc() = "Reading generated code back: disassemble lists it, simulate runs it on a model tile.";
  define_error(m, "SimError", ErrorSlot::Sim);

  // TraceEvent is a plain namespace holding the five event records. From Python they are
  // TraceEvent.Call, TraceEvent.Row and so on, and ExchangePrefix and Complete have no fields.
  py::object event = namespace_class(m, "TraceEvent", "What a run did: Call, Row, Put, ExchangePrefix, Complete.");
  record<TraceEvent::Call, &TraceEvent::Call::name, &TraceEvent::Call::arguments>(event, "Call", {"name", "arguments"});
  record<TraceEvent::Row, &TraceEvent::Row::address>(event, "Row", {"address"});
  record<TraceEvent::Put, &TraceEvent::Put::special, &TraceEvent::Put::value>(event, "Put", {"special", "value"});
  record<TraceEvent::ExchangePrefix>(event, "ExchangePrefix", {});
  record<TraceEvent::Complete>(event, "Complete", {});

  m.attr("CLOBBERED") = kClobbered;
  // A run that executes step_limit instructions without reaching the completion routine fails with
  // the StepLimit SimError.
  record<SimOptions, &SimOptions::register_11, &SimOptions::register_15, &SimOptions::step_limit>(
      m, "SimOptions", {"register_11", "register_15", "step_limit"});
  record<Run, &Run::trace, &Run::steps, &Run::registers, &Run::special_registers>(
      m, "Run", {"trace", "steps", "registers", "special_registers"});

  // The bytes form lists a raw image. row_addresses defaults to an empty list, and the listing is
  // returned as a tuple.
  m.def(
      "disassemble",
      [](const py::bytes& image, std::uint32_t code_address, const SymbolTable& symbols,
         const std::vector<std::uint32_t>& row_addresses) {
        return to_tuple(value_or_raise(disassemble(image_of(image), code_address, symbols, row_addresses)));
      },
      py::arg("image"), py::arg("code_address"), py::arg("symbols"),
      py::arg("row_addresses") = std::vector<std::uint32_t>{});
  // The GeneratedProgram form takes no row addresses, unlike the bytes form.
  m.def(
      "disassemble",
      [](const vorn_codegen::GeneratedProgram& program, std::uint32_t code_address, const SymbolTable& symbols) {
        return to_tuple(value_or_raise(disassemble(program, code_address, symbols)));
      },
      py::arg("program"), py::arg("code_address"), py::arg("symbols"));
  // For a raw image the row addresses must be given. options defaults to SimOptions with its
  // default fields.
  m.def(
      "simulate",
      [](const py::bytes& image, std::uint32_t code_address, const std::vector<std::uint32_t>& row_addresses,
         const SymbolTable& symbols, const SimOptions& options) {
        return value_or_raise(simulate(image_of(image), code_address, row_addresses, symbols, options));
      },
      py::arg("image"), py::arg("code_address"), py::arg("row_addresses"), py::arg("symbols"),
      py::arg("options") = SimOptions{});
  // Like the program form of disassemble, this needs no row addresses; errors are raised through
  // value_or_raise.
  m.def(
      "simulate",
      [](const vorn_codegen::GeneratedProgram& program, std::uint32_t code_address, const SymbolTable& symbols,
         const SimOptions& options) { return value_or_raise(simulate(program, code_address, symbols, options)); },
      py::arg("program"), py::arg("code_address"), py::arg("symbols"), py::arg("options") = SimOptions{});
}

}  // namespace vorn_python

// vorn.emit: tile programs and their emission.
#include <cstdint>
#include <optional>

#include "common.hpp"

namespace vorn_python {

using namespace vorn_codegen;

void bind_emit(py::module_& m) {
  m.doc() = "Tile program emission: a tile's program becomes a code image and the exchange rows beside it.";
  // CodegenError is registered as a subclass of vorn.Error in this module. Every CodegenError that
  // value_or_raise meets in emit below is then raised as an instance of this class.
  define_error(m, "CodegenError", ErrorSlot::Codegen);

  // The four constants are converted to Python ints once, when the module is set up. Changing a
  // module attribute in Python has no effect on what emit uses.
  m.attr("EXCHANGE_ROW_WORDS") = EXCHANGE_ROW_WORDS;
  m.attr("KERNEL_REGISTER_COUNT") = KERNEL_REGISTER_COUNT;
  m.attr("INACTIVE_EXCHANGE_WORD") = INACTIVE_EXCHANGE_WORD;
  m.attr("EXCHANGE_PREFIX_WORD") = EXCHANGE_PREFIX_WORD;

  // Each record gets read-only properties, a keyword constructor (with defaults where the type is
  // default-constructible), __eq__ when the type compares, and str() when it has a to_string.
  record<StepProfile, &StepProfile::before, &StepProfile::after>(m, "StepProfile", {"before", "after"});
  record<ExchangeStep, &ExchangeStep::address, &ExchangeStep::row, &ExchangeStep::profile>(
      m, "ExchangeStep", {"address", "row", "profile"});
  record<ComputeStep, &ComputeStep::symbol, &ComputeStep::output_address, &ComputeStep::input_addresses,
         &ComputeStep::arguments, &ComputeStep::profile>(
      m, "ComputeStep", {"symbol", "output_address", "input_addresses", "arguments", "profile"});
  record<TileProgram, &TileProgram::tile, &TileProgram::steps>(m, "TileProgram", {"tile", "steps"});
  record<HostPhase, &HostPhase::address, &HostPhase::active, &HostPhase::run_table>(m, "HostPhase",
                                                                                    {"address", "active", "run_table"});
  record<HostProgram, &HostProgram::initialize, &HostProgram::inputs, &HostProgram::outputs>(
      m, "HostProgram", {"initialize", "inputs", "outputs"});
  record<CodegenOptions, &CodegenOptions::code_address, &CodegenOptions::invocations,
         &CodegenOptions::initial_profile_address, &CodegenOptions::final_profile_address>(
      m, "CodegenOptions", {"code_address", "invocations", "initial_profile_address", "final_profile_address"});
  record<PlacedExchangeRow, &PlacedExchangeRow::address, &PlacedExchangeRow::words>(m, "PlacedExchangeRow",
                                                                                    {"address", "words"});
  // The record's own `bytes` property would give a tuple of ints through to_py. The
  // def_property_readonly chained after it defines the same name later, so it replaces that
  // property with a Python bytes object.
  record<GeneratedProgram, &GeneratedProgram::bytes, &GeneratedProgram::exchange_rows>(m, "GeneratedProgram",
                                                                                       {"bytes", "exchange_rows"})
      .def_property_readonly("bytes", [](const GeneratedProgram& p) {
        // Copies size() elements into a new bytes object, so later changes on either side do not
        // affect the other.
        return py::bytes(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
      });
  record<ProgramFile, &ProgramFile::program, &ProgramFile::symbols, &ProgramFile::host, &ProgramFile::options>(
      m, "ProgramFile", {"program", "symbols", "host", "options"});

  // `step` is a TileStep. The tagged-variant caster accepts an instance of any of its alternatives
  // and tries them in declaration order.
  m.def(
      "active_exchange", [](const TileStep& step) { return active_exchange(step); }, py::arg("step"));
  m.def(
      "emit",
      [](const TileProgram& program, const SymbolTable& symbols, const HostProgram& host,
         const CodegenOptions& options) {
        // An optional holds the result because the result is made inside the released-GIL block
        // but must be read after it. Declaring it there needs no default-constructible expected.
        std::optional<std::expected<GeneratedProgram, CodegenError>> generated;
        {
          // Only emit itself runs without the GIL. No Python object is created or touched until
          // the scope ends and the GIL is back.
          py::gil_scoped_release release;
          generated.emplace(emit(program, symbols, host, options));
        }
        // raise builds the exception object, so this step must run after the GIL is retaken. The
        // default host and options were converted once, when the function was defined.
        return value_or_raise(*std::move(generated));
      },
      py::arg("program"), py::arg("symbols"), py::arg("host") = HostProgram{}, py::arg("options") = CodegenOptions{},
      "The code image (`.bytes`) and placed rows of `program`; raises CodegenError. Runs without the GIL.");
}

}  // namespace vorn_python

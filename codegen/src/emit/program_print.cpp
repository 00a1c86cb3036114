// Printing the program text format (see vorn/codegen/emit/text.hpp).
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "vorn/codegen/emit/text.hpp"
#include "vorn/support/text.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen {

using vorn::support::hex;
using vorn::support::list;
using vorn::support::quoted;
using vorn::support::write_hex;

namespace {

// An absent optional is written by leaving its key out; that is also how parse reads it.
void optional_field(std::ostream& out, std::string_view key, const std::optional<std::uint32_t>& value) {
  // Only a present value writes anything, so an absent optional adds no characters at all to the
  // line.
  if (value) out << ' ' << key << ' ' << hex(*value);
}

// Unlike optional fields, a vector key is always written; an empty vector prints as the key
// followed by empty brackets.
void words_field(std::ostream& out, std::string_view key, const std::vector<std::uint32_t>& words) {
  out << ' ' << key << " [" << list(words, write_hex) << ']';
}

void profile_fields(std::ostream& out, const StepProfile& profile) {
  optional_field(out, "before", profile.before);
  optional_field(out, "after", profile.after);
}

// Writes one line per phase, each tagged with its list's name, so the three host lists can be told
// apart in the flat text; an empty list writes no lines.
void phase_lines(std::ostream& out, std::string_view phases, const std::vector<HostPhase>& host) {
  for (const HostPhase& phase : host) {
    out << "host " << phases << " address " << hex(phase.address) << " active " << (phase.active ? "true" : "false");
    optional_field(out, "run_table", phase.run_table);
    out << '\n';
  }
}

}  // namespace

// Sections come in a fixed order: format header, tile, options, symbols, host phases (initialize,
// inputs, outputs), then one line per tile step.
std::ostream& print(std::ostream& out, const ProgramFile& file) {
  out << "vorn.program 1\n";
  // The cast makes the tile print as an unsigned decimal number.
  out << "tile " << static_cast<unsigned>(file.program.tile) << '\n';

  const CodegenOptions& options = file.options;
  out << "options code_address " << hex(options.code_address) << " invocations " << options.invocations;
  optional_field(out, "initial_profile_address", options.initial_profile_address);
  optional_field(out, "final_profile_address", options.final_profile_address);
  out << '\n';

  // Symbols are written in the order the container iterates them, each name passed through
  // quoted().
  for (const auto& [name, address] : file.symbols) out << "symbol " << quoted(name) << ' ' << hex(address) << '\n';

  phase_lines(out, "initialize", file.host.initialize);
  phase_lines(out, "inputs", file.host.inputs);
  phase_lines(out, "outputs", file.host.outputs);

  // print_step ends no line itself; this loop adds the newline after each step.
  for (const TileStep& step : file.program.steps) print_step(out, step) << '\n';
  return out;
}

// Writes one step as a single line with no trailing newline; the profile fields come last and
// appear only when present.
std::ostream& print_step(std::ostream& out, const TileStep& step) {
  std::visit(vorn::support::overloaded{
                 [&](const ExchangeStep& exchange) {
                   out << "exchange address " << hex(exchange.address);
                   words_field(out, "row", exchange.row);
                   profile_fields(out, exchange.profile);
                 },
                 [&](const ComputeStep& compute) {
                   out << "compute symbol " << quoted(compute.symbol) << " output_address "
                       << hex(compute.output_address);
                   words_field(out, "input_addresses", compute.input_addresses);
                   words_field(out, "arguments", compute.arguments);
                   profile_fields(out, compute.profile);
                 },
             },
             step.alternative);
  return out;
}

// Goes through the stream overload, so the string and stream forms produce the same text.
std::string print(const ProgramFile& file) {
  std::string text;
  vorn::support::AppendBuffer buffer(text);
  std::ostream out(&buffer);
  print(out, file);
  return text;
}

}  // namespace vorn_codegen

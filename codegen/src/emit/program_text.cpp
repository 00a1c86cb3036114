// Text forms of the values that cross the emission boundary.
#include <ostream>
#include <string>
#include <variant>

#include "vorn/codegen/emit/program.hpp"
#include "vorn/support/text.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen {

using vorn::support::hex;
using vorn::support::list;
using vorn::support::maybe;
using vorn::support::to_string_via_stream;
using vorn::support::write_hex;

namespace {

// These are the same words the program text format uses for a phase's active flag.
const char* boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

// Every field appears in this form; an absent value is rendered by maybe() instead of being left
// out.
std::ostream& operator<<(std::ostream& out, const StepProfile& profile) {
  return out << "StepProfile { before: " << maybe(profile.before, write_hex)
             << ", after: " << maybe(profile.after, write_hex) << " }";
}

// The nested profile goes through the StepProfile operator above, so it appears inline in braces.
std::ostream& operator<<(std::ostream& out, const ExchangeStep& step) {
  return out << "ExchangeStep { address: " << hex(step.address) << ", row: [" << list(step.row, write_hex)
             << "], profile: " << step.profile << " }";
}

std::ostream& operator<<(std::ostream& out, const ComputeStep& step) {
  return out << "ComputeStep { symbol: " << vorn::support::quoted(step.symbol)
             << ", output_address: " << hex(step.output_address) << ", input_addresses: ["
             << list(step.input_addresses, write_hex) << "], arguments: [" << list(step.arguments, write_hex)
             << "], profile: " << step.profile << " }";
}

// Wraps the alternative's own form in Exchange(...) or Compute(...), so the variant's kind is
// visible in the output.
std::ostream& operator<<(std::ostream& out, const TileStep& step) {
  std::visit(vorn::support::overloaded{
                 [&](const TileStep::Exchange& exchange) { out << "Exchange(" << exchange << ')'; },
                 [&](const TileStep::Compute& compute) { out << "Compute(" << compute << ')'; },
             },
             step.alternative);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TileProgram& program) {
  // list() with no writer streams each step through the TileStep operator above.
  return out << "TileProgram { tile: " << program.tile << ", steps: [" << list(program.steps) << "] }";
}

std::ostream& operator<<(std::ostream& out, const HostPhase& phase) {
  return out << "HostPhase { address: " << hex(phase.address) << ", active: " << boolean(phase.active)
             << ", run_table: " << maybe(phase.run_table, write_hex) << " }";
}

// The three phase lists appear in a fixed order, each element through the HostPhase operator.
std::ostream& operator<<(std::ostream& out, const HostProgram& host) {
  return out << "HostProgram { initialize: [" << list(host.initialize) << "], inputs: [" << list(host.inputs)
             << "], outputs: [" << list(host.outputs) << "] }";
}

std::ostream& operator<<(std::ostream& out, const CodegenOptions& options) {
  return out << "CodegenOptions { code_address: " << hex(options.code_address)
             << ", invocations: " << options.invocations
             << ", initial_profile_address: " << maybe(options.initial_profile_address, write_hex)
             << ", final_profile_address: " << maybe(options.final_profile_address, write_hex) << " }";
}

std::ostream& operator<<(std::ostream& out, const PlacedExchangeRow& row) {
  return out << "PlacedExchangeRow { address: " << hex(row.address) << ", words: [" << list(row.words, write_hex)
             << "] }";
}

// Each image byte goes through write_hex separately, so the code shows one value per byte, not per
// word.
std::ostream& operator<<(std::ostream& out, const GeneratedProgram& program) {
  return out << "GeneratedProgram { bytes: [" << list(program.bytes, write_hex) << "], exchange_rows: ["
             << list(program.exchange_rows) << "] }";
}

// Each to_string goes through to_string_via_stream, so it returns the same text as the matching
// operator<<.
std::string to_string(const StepProfile& profile) { return to_string_via_stream(profile); }
std::string to_string(const ExchangeStep& step) { return to_string_via_stream(step); }
std::string to_string(const ComputeStep& step) { return to_string_via_stream(step); }
std::string to_string(const TileStep& step) { return to_string_via_stream(step); }
std::string to_string(const TileProgram& program) { return to_string_via_stream(program); }
std::string to_string(const HostPhase& phase) { return to_string_via_stream(phase); }
std::string to_string(const HostProgram& host) { return to_string_via_stream(host); }
std::string to_string(const CodegenOptions& options) { return to_string_via_stream(options); }
std::string to_string(const PlacedExchangeRow& row) { return to_string_via_stream(row); }
std::string to_string(const GeneratedProgram& program) { return to_string_via_stream(program); }

}  // namespace vorn_codegen

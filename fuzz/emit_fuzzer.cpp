// Emission of any program. A valid program drawn from the input, with everything it runs with,
// emits, every word but the exchange prefix decodes, and the simulated run makes exactly the calls
// the program calls for. A program of arbitrary steps, rows, symbols and options either fails with
// an error or emits words that all decode, and its image disassembles and simulates to an end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzzed_source.hpp"
#include "vorn/testing/emit_cases.hpp"

namespace {

using vorn::fuzz::FuzzedSource;

// Draws one case from the generator. emission_fault returns text only for a fault, and that text
// goes to stderr before the abort, so the crash carries its reason.
void check_valid(FuzzedSource& source) {
  vorn::testing::EmitCaseGenerator generator(source);
  if (const std::optional<std::string> fault = vorn::testing::emission_fault(generator.next())) {
    std::fprintf(stderr, "%s\n", fault->c_str());
    std::abort();
  }
}

vorn_codegen::TileProgram arbitrary_program(FuzzedSource& source) {
  // "missing" is never given an address below, and the other names get one only when the input
  // says so, so compute steps naming unknown symbols are common.
  static constexpr const char* kSymbols[] = {"gemm", "add", "flash_attention", "vornkit_static_complete", "missing"};
  vorn_codegen::TileProgram program;
  // Only the low 16 bits of the drawn word are kept.
  program.tile = static_cast<std::uint16_t>(source.word());
  const auto steps = source.uniform(0, 8);
  for (std::uint64_t i = 0; i < steps; ++i) {
    if (source.chance()) {
      vorn_codegen::ExchangeStep step;
      step.address = source.word();
      // The row is 0 to 12 arbitrary words, not necessarily valid instructions.
      step.row.resize(source.uniform(0, 12));
      for (auto& word : step.row) word = source.word();
      if (source.chance()) step.profile.before = source.word();
      if (source.chance()) step.profile.after = source.word();
      program.steps.push_back(step);
    } else {
      vorn_codegen::ComputeStep step;
      step.symbol = kSymbols[source.uniform(0, 4)];
      step.output_address = source.word();
      step.input_addresses.resize(source.uniform(0, 8));
      for (auto& address : step.input_addresses) address = source.word();
      step.arguments.resize(source.uniform(0, 8));
      for (auto& argument : step.arguments) argument = source.word();
      program.steps.push_back(step);
    }
  }
  return program;
}

void check_arbitrary(FuzzedSource& source) {
  const vorn_codegen::TileProgram program = arbitrary_program(source);
  vorn_sim::SymbolTable symbols;
  for (const char* name : {"gemm", "add", "flash_attention", "vornkit_static_complete", "vornkit_static_worker_barrier",
                           "vornkit_static_host_run", "vornkit_static_repeat_call", "vornkit_static_sample_cycle"}) {
    if (source.chance()) symbols[name] = source.word();
  }
  vorn_codegen::HostProgram host;
  // Each of the three phase lists gets 0 to 3 phases with arbitrary addresses, some active and
  // some with a run table.
  for (auto* list : {&host.initialize, &host.inputs, &host.outputs}) {
    list->resize(source.uniform(0, 3));
    for (auto& phase : *list) {
      phase.active = source.chance();
      phase.address = source.word();
      if (source.chance()) phase.run_table = source.word();
    }
  }
  vorn_codegen::CodegenOptions options;
  options.code_address = source.word();
  options.invocations = static_cast<std::uint32_t>(source.uniform(0, 4));
  if (source.chance()) options.initial_profile_address = source.word();
  if (source.chance()) options.final_profile_address = source.word();

  const auto generated = vorn_codegen::emit(program, symbols, host, options);
  if (!generated) {
    if (vorn_codegen::to_string(generated.error()).empty()) std::abort();
    return;
  }
  // The emitted bytes must form whole 32-bit words.
  if (generated->bytes.size() % 4 != 0) std::abort();
  for (std::size_t at = 0; at < generated->bytes.size(); at += 4) {
    // Words are read little-endian: the bytes 00 00 00 43, in that order, give 0x43000000.
    const std::uint32_t word = std::uint32_t{generated->bytes[at]} | std::uint32_t{generated->bytes[at + 1]} << 8 |
                               std::uint32_t{generated->bytes[at + 2]} << 16 |
                               std::uint32_t{generated->bytes[at + 3]} << 24;
    // EXCHANGE_PREFIX_WORD is the only word allowed not to decode.
    if (word != vorn_codegen::EXCHANGE_PREFIX_WORD && !vorn_exchange::decode(word)) std::abort();
  }
  (void)vorn_sim::disassemble(*generated, options.code_address, symbols);
  vorn_sim::SimOptions machine;
  // Bounds the simulated run, so a program that branches back on itself still ends.
  machine.step_limit = 10'000;
  (void)vorn_sim::simulate(*generated, options.code_address, symbols, machine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedSource source(data, size);
  // One input bit splits runs between valid programs and arbitrary ones.
  if (source.chance()) {
    check_valid(source);
  } else {
    check_arbitrary(source);
  }
  return 0;
}

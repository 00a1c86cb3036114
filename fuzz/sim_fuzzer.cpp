// Disassembly and simulation of any image, at any address, with any symbol table and rows: each
// returns a listing, a run or an error, never a crash, and a run ends within its step limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzzed_source.hpp"
#include "vorn/sim.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::FuzzedSource source(data, size);
  static constexpr const char* kNames[] = {"vornkit_static_complete",
                                           "vornkit_static_worker_barrier",
                                           "vornkit_static_host_run",
                                           "vornkit_static_repeat_call",
                                           "vornkit_static_sample_cycle",
                                           "gemm",
                                           "add",
                                           "flash_attention"};
  vorn_sim::SymbolTable symbols;
  const std::uint32_t code_address = source.word();
  // Addresses near the code, so that calls and jumps reach them often.
  const auto address = [&]() -> std::uint32_t {
    return source.chance() ? static_cast<std::uint32_t>(code_address + 4 * source.uniform(0, 64)) : source.word();
  };
  for (const char* name : kNames) {
    if (source.chance()) symbols[name] = address();
  }
  std::vector<std::uint32_t> rows(source.uniform(0, 4));
  for (auto& row : rows) row = address();
  vorn_sim::SimOptions options;
  options.register_11 = source.word();
  options.register_15 = source.word();
  options.step_limit = source.uniform(0, 20'000);
  const std::vector<std::uint8_t> image = source.provider().ConsumeRemainingBytes<std::uint8_t>();

  if (const auto listing = vorn_sim::disassemble(image, code_address, symbols, rows); !listing) {
    if (vorn_sim::to_string(listing.error()).empty()) std::abort();
  }
  const auto run = vorn_sim::simulate(image, code_address, rows, symbols, options);
  if (!run) {
    if (vorn_sim::to_string(run.error()).empty()) std::abort();
  } else if (run->steps > options.step_limit) {
    std::abort();
  }
  return 0;
}

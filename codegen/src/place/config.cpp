/*
 * Builds a fixed table from symbol names to addresses: the named kernels are listed by hand, and
 * the gemm ones are generated.
 */
#include "vorn/codegen/place/config.hpp"

namespace vorn_codegen::place {

SymbolTable reference_symbols() {
  SymbolTable table{
      {"vornkit_static_worker_barrier", 0x40000},
      {"vornkit_static_complete", 0x40004},
      {"vornkit_static_host_run", 0x40008},
      {"vornkit_static_repeat_call", 0x4000c},
      {"vornkit_static_sample_cycle", 0x40010},
      {"vorn_add", 0x41000},
      {"vorn_cast", 0x41100},
      {"vorn_flash_attention_f16", 0x41200},
      {"vorn_flash_attention_f32", 0x41300},
      {"vorn_gelu", 0x41400},
      {"vorn_rearrange", 0x41b00},
  };
  // The six gemm entries, one per multiply and accumulate pair, sit 0x100 apart from 0x41500:
  // vorn_gemm_f8_f16 gets 0x41500 and vorn_gemm_f32_f32 gets 0x41a00, just below vorn_rearrange.
  std::uint32_t address = 0x41500;
  for (const char* multiply : {"f8", "f16", "f32"}) {
    for (const char* accumulate : {"f16", "f32"}) {
      table.emplace(std::string("vorn_gemm_") + multiply + "_" + accumulate, address);
      address += 0x100;
    }
  }
  return table;
}

}  // namespace vorn_codegen::place

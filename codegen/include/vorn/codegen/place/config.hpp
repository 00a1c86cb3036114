// What a caller decides about placement: the machine's tile count, the memory map of a tile, the
// symbol table of the routines and kernels, and the kernel library and exchange planner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "vorn/codegen/emit/program.hpp"
#include "vorn/codegen/place/exchange.hpp"
#include "vorn/codegen/place/kernels.hpp"

namespace vorn_codegen::place {

// The five runtime routines from 0x40000 and the reference kernels from 0x41000, 0x100 apart:
// vornkit_static_worker_barrier 0x40000, vornkit_static_complete 0x40004, vornkit_static_host_run
// 0x40008, vornkit_static_repeat_call 0x4000c, vornkit_static_sample_cycle 0x40010; vorn_add
// 0x41000, vorn_cast 0x41100, vorn_flash_attention_f16 0x41200, vorn_flash_attention_f32 0x41300,
// vorn_gelu 0x41400, then vorn_gemm_<multiply>_<accumulate> for f8, f16, f32 by f16, f32 from
// 0x41500 (f8_f16, f8_f32, f16_f16, f16_f32, f32_f16, f32_f32), vorn_rearrange 0x41b00.
[[nodiscard]] SymbolTable reference_symbols();

// Calls chain: PlacementConfig{4}.with_data_bytes(1 << 19).with_symbols(table).
//
// The regions of a tile (code, rows, data) must be non-empty, word aligned, inside the 32-bit
// space and apart; code and rows must end at or below 0x200000 (the reach of `call`). The data
// region is a multiple of kBufferAlignment from its start. The kernel library and exchange
// planner are borrowed: a null pointer means the reference one; a given one must outlive every
// call that takes this configuration.
struct PlacementConfig {
  std::uint16_t tile_count;
  std::uint32_t code_address = 0x10000;
  std::uint32_t code_bytes = 0x10000;
  std::uint32_t row_address = 0x20000;
  std::uint32_t row_bytes = 0x20000;
  std::uint32_t data_address = 0x100000;
  std::uint32_t data_bytes = 0x100000;
  SymbolTable symbols;
  // The most operations the unrolled schedule may hold: every operation once per iteration of each
  // loop around it, and every loop iteration once itself. More is PlacementError::UnrollLimit.
  std::size_t max_unrolled_operations = std::size_t{1} << 16;
  const KernelLibrary* kernels = nullptr;
  const ExchangePlanner* exchanges = nullptr;

  // The default memory map and reference_symbols().
  explicit PlacementConfig(std::uint16_t tiles) : tile_count(tiles), symbols(reference_symbols()) {}

  [[nodiscard]] PlacementConfig with_code(std::uint32_t address, std::uint32_t bytes) && {
    code_address = address;
    code_bytes = bytes;
    return std::move(*this);
  }
  [[nodiscard]] PlacementConfig with_rows(std::uint32_t address, std::uint32_t bytes) && {
    row_address = address;
    row_bytes = bytes;
    return std::move(*this);
  }
  [[nodiscard]] PlacementConfig with_data(std::uint32_t address, std::uint32_t bytes) && {
    data_address = address;
    data_bytes = bytes;
    return std::move(*this);
  }
  [[nodiscard]] PlacementConfig with_data_bytes(std::uint32_t bytes) && {
    data_bytes = bytes;
    return std::move(*this);
  }
  [[nodiscard]] PlacementConfig with_symbols(SymbolTable table) && {
    symbols = std::move(table);
    return std::move(*this);
  }
  [[nodiscard]] PlacementConfig with_max_unrolled_operations(std::size_t limit) && {
    max_unrolled_operations = limit;
    return std::move(*this);
  }
  [[nodiscard]] PlacementConfig with_kernels(const KernelLibrary& library) && {
    kernels = &library;
    return std::move(*this);
  }
  [[nodiscard]] PlacementConfig with_exchanges(const ExchangePlanner& planner) && {
    exchanges = &planner;
    return std::move(*this);
  }

  friend bool operator==(const PlacementConfig&, const PlacementConfig&) = default;
};

}  // namespace vorn_codegen::place

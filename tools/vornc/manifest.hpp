// The manifest that `vornc compile` writes beside the tile images and `vornc sim` runs: the
// symbol table the images call into, then one line per tile (layout in docs/formats.md):
//
//   vorn.manifest 1
//   symbol "vorn_add" 0x41000
//   tile 0 image "tile-0.img" code_address 0x10000 code_bytes 96 rows_address 0x20000 row_bytes 36
//     data_address 0x100000 data_bytes 192        (on the same line)
//
// Image paths are relative to the manifest's folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver.hpp"
#include "vorn/codegen/emit.hpp"

namespace vornc {

struct ManifestTile {
  std::uint16_t tile = 0;
  std::string image;
  std::uint32_t code_address = 0;
  std::uint32_t code_bytes = 0;    // the image's code
  std::uint32_t rows_address = 0;  // the tile's row region; its rows sit inside it
  std::uint32_t row_bytes = 0;     // the image's rows, nine words each
  std::uint32_t data_address = 0;
  std::uint64_t data_bytes = 0;  // the memory plan's peak
  friend bool operator==(const ManifestTile&, const ManifestTile&) = default;
};

struct Manifest {
  vorn_codegen::SymbolTable symbols;
  std::vector<ManifestTile> tiles;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

[[nodiscard]] std::string write_manifest(const Manifest& manifest);
// `path` names the file in diagnostics.
[[nodiscard]] Result<Manifest> read_manifest(std::string_view text, std::string_view path);

}  // namespace vornc

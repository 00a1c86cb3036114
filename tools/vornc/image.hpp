// The image file that `vornc emit` and `vornc asm` write and `disasm` and `sim` read: a code image,
// the address it is valid at, and the exchange rows to place beside it. Every field is a 32-bit
// little-endian word (layout in docs/formats.md):
//
//   magic 0x474d4956 ("VIMG")  version 1  code_address  word_count  words...
//   row_count  then per row: address  word_count  words...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver.hpp"
#include "vorn/codegen/emit.hpp"

namespace vornc {

inline constexpr std::uint32_t kImageMagic = 0x474d4956;
inline constexpr std::uint32_t kImageVersion = 1;

struct ImageFile {
  std::uint32_t code_address = 0;
  std::vector<std::uint32_t> words;
  std::vector<vorn_codegen::PlacedExchangeRow> rows;

  // The code as bytes, each word least significant byte first, as emit() gives it.
  [[nodiscard]] std::vector<std::uint8_t> code_bytes() const;
  [[nodiscard]] std::vector<std::uint32_t> row_addresses() const;
};

// The image of what emit() returned for code at `code_address`.
[[nodiscard]] ImageFile image_of(std::uint32_t code_address, vorn_codegen::GeneratedProgram generated);

[[nodiscard]] std::string write_image(const ImageFile& image);
// `path` names the file in diagnostics.
[[nodiscard]] Result<ImageFile> read_image(std::string_view bytes, std::string_view path);
[[nodiscard]] Result<ImageFile> load_image(const std::string& path);

// The symbol table of a program text file (its `symbol` lines; every other line is read and
// ignored) or of a manifest, or an empty table when no file is given.
[[nodiscard]] Result<vorn_codegen::SymbolTable> load_symbols(const std::optional<std::string>& path);

}  // namespace vornc

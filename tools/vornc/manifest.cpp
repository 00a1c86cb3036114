/*
 * Reads and writes the manifest text that ties the tile images to their addresses and the shared
 * symbol table. read checks the header and the format version, then loops over the remaining
 * lines, sending each `tile` line to read_tile and handling each `symbol` line inline. Any fault
 * stops the read at once and discards the partly filled Manifest. read_manifest adds the file's
 * path to a parse error. write_manifest prints every symbol line before every tile line.
 */
#include "manifest.hpp"

#include <limits>

#include "vorn/support/joined.hpp"
#include "vorn/support/scanner.hpp"
#include "vorn/support/text.hpp"

namespace vornc {
namespace {

using vorn::support::hex;
using vorn::support::Parsed;
using vorn::support::Scanner;

// `N image "FILE" code_address A code_bytes N rows_address A row_bytes N data_address A
// data_bytes N`, after `tile`.
Parsed<void> read_tile(Scanner& scanner, ManifestTile& tile) {
  // A number above UINT16_MAX is rejected here, so the narrowing cast below keeps the value
  // intact.
  const auto number = scanner.unsigned_number(UINT16_MAX, "a tile number");
  if (!number) return std::unexpected(number.error());
  tile.tile = static_cast<std::uint16_t>(*number);
  if (auto read = scanner.expect_keyword("image"); !read) return read;
  auto image = scanner.quoted_string("an image file name");
  if (!image) return std::unexpected(std::move(image.error()));
  tile.image = std::move(*image);
  // The six keyword and value pairs must appear in exactly this order, because each call expects
  // its own keyword next; swapping, say, code_bytes and code_address fails at the first mismatch.
  if (auto read = scanner.keyword_number("code_address", tile.code_address, "an address"); !read) return read;
  if (auto read = scanner.keyword_number("code_bytes", tile.code_bytes, "a byte count"); !read) return read;
  if (auto read = scanner.keyword_number("rows_address", tile.rows_address, "an address"); !read) return read;
  if (auto read = scanner.keyword_number("row_bytes", tile.row_bytes, "a byte count"); !read) return read;
  if (auto read = scanner.keyword_number("data_address", tile.data_address, "an address"); !read) return read;
  if (auto read = scanner.keyword_number("data_bytes", tile.data_bytes, "a byte count"); !read) return read;
  return scanner.line_end("after the tile's sizes");
}

Parsed<Manifest> read(std::string_view text) {
  Scanner scanner(text);
  if (auto version = scanner.expect_keyword("vorn.manifest", "on the first line"); !version) {
    return std::unexpected(std::move(version.error()));
  }
  scanner.skip_blanks();
  // The column is taken after the blanks so that a bad-version error points at the number itself
  // rather than at the space before it.
  const std::size_t version_column = scanner.column();
  const auto version = scanner.unsigned_number(UINT32_MAX, "a format version");
  if (!version) return std::unexpected(version.error());
  if (*version != 1) {
    return std::unexpected(vorn::support::ParseError{
        1, version_column, "unsupported format version " + std::to_string(*version) + ", expected 1"});
  }
  if (auto end = scanner.line_end("after the format version"); !end) return std::unexpected(std::move(end.error()));
  Manifest manifest;
  // Empty lines are skipped before every entry, so blank lines may sit anywhere, and tile and
  // symbol lines may be interleaved; tiles keep their file order.
  for (scanner.skip_empty_lines(); !scanner.at_end(); scanner.skip_empty_lines()) {
    if (scanner.accept_keyword("tile")) {
      // The tile is appended before it is read so that read_tile fills it in place; if the read
      // fails, the whole manifest is dropped with the error.
      if (auto read = read_tile(scanner, manifest.tiles.emplace_back()); !read) {
        return std::unexpected(std::move(read.error()));
      }
    } else if (scanner.accept_keyword("symbol")) {
      scanner.skip_blanks();
      // The position is captured before the name so that a duplicate error points at the name, not
      // at the end of the line.
      const std::size_t line = scanner.line();
      const std::size_t column = scanner.column();
      auto name = scanner.quoted_string("a symbol name");
      if (!name) return std::unexpected(std::move(name.error()));
      const auto address = scanner.unsigned_number(UINT32_MAX, "a symbol address");
      if (!address) return std::unexpected(address.error());
      if (auto end = scanner.line_end("after the symbol address"); !end) {
        return std::unexpected(std::move(end.error()));
      }
      // The address was capped at UINT32_MAX, so the cast is lossless. When emplace's second is
      // false the name is already in the table, and the first address is kept.
      if (!manifest.symbols.emplace(std::move(*name), static_cast<std::uint32_t>(*address)).second) {
        return std::unexpected(vorn::support::ParseError{line, column, "symbol named twice"});
      }
    } else {
      return scanner.fail_expected("'symbol' or 'tile'", "at the start of a line");
    }
  }
  return manifest;
}

}  // namespace

std::string write_manifest(const Manifest& manifest) {
  // Addresses are written in hex and counts in decimal, matching the layout in the header's
  // example.
  std::string text = "vorn.manifest 1\n";
  for (const auto& [name, address] : manifest.symbols) {
    text += vorn::support::joined("symbol ", vorn::support::quoted(name), ' ', hex(address), '\n');
  }
  for (const ManifestTile& tile : manifest.tiles) {
    text += vorn::support::joined("tile ", tile.tile, " image ", vorn::support::quoted(tile.image), " code_address ",
                                  hex(tile.code_address), " code_bytes ", tile.code_bytes, " rows_address ",
                                  hex(tile.rows_address), " row_bytes ", tile.row_bytes, " data_address ",
                                  hex(tile.data_address), " data_bytes ", tile.data_bytes, '\n');
  }
  return text;
}

Result<Manifest> read_manifest(std::string_view text, std::string_view path) {
  auto manifest = read(text);
  if (!manifest) return std::unexpected(parse_error(path, manifest.error()));
  return std::move(*manifest);
}

}  // namespace vornc

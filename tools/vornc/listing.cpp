/*
 * Turns an ImageFile into text: either the disassembler's listing with symbol names, or assembly
 * that `vornc asm` reads back.
 */
#include "listing.hpp"

#include "vorn/exchange.hpp"
#include "vorn/sim.hpp"
#include "vorn/support/joined.hpp"
#include "vorn/support/text.hpp"

namespace vornc {

Result<std::string> listing(const ImageFile& image, const vorn_codegen::SymbolTable& symbols, std::string_view path) {
  const auto lines = vorn_sim::disassemble(image.code_bytes(), image.code_address, symbols, image.row_addresses());
  if (!lines) return std::unexpected(input_error(path, vorn_sim::to_string(lines.error())));
  std::string text;
  // Every line, the last included, ends with a newline.
  for (const std::string& line : *lines) text += line + '\n';
  return text;
}

std::string assembly(const ImageFile& image) {
  // Only the code address and the words are written. Exchange rows are left out; asm can copy them
  // from an image with --rows-from.
  std::string text = vorn::support::joined("vorn.asm 1\n# code at ", vorn::support::hex(image.code_address), '\n');
  for (const std::uint32_t word : image.words) {
    const auto instruction = vorn_exchange::decode(word);
    // A word whose decoding encodes back to different bits is written as .word, so assembling the
    // text reproduces the exact bits.
    const bool exact = instruction && vorn_exchange::encode(*instruction) == word;
    text += exact ? vorn_exchange::to_string(*instruction) : vorn::support::joined(".word ", vorn::support::hex(word));
    text += '\n';
  }
  return text;
}

}  // namespace vornc

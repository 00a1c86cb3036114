// Texts made from an image: the listing, and assembly that `vornc asm` reads back.
#pragma once

#include <string>
#include <string_view>

#include "driver.hpp"
#include "image.hpp"

namespace vornc {

// The disassembler's listing of `image`, one line per word; `path` names the image in errors.
[[nodiscard]] Result<std::string> listing(const ImageFile& image, const vorn_codegen::SymbolTable& symbols,
                                          std::string_view path);

// `vorn.asm 1` text with one line per word: the instruction when the word decodes and encodes
// back to itself, `.word` otherwise, so that assembling it gives the same words.
[[nodiscard]] std::string assembly(const ImageFile& image);

}  // namespace vornc

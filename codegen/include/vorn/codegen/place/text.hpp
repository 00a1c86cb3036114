// The placement text format: a Placement as text that can be stored, diffed and read back.
// print and parse_placement agree exactly: parse_placement(print(p)) == p for every placement.
//
//     vorn.placement 1
//     tile 0 peak 96 bound 96 gap 0
//       buffer Shard $0 [0..2, 0..8] pieces 1 bytes 64 offset 0x0 live 0 to 1
//       buffer Gathered $1@[0, 2] [0..8] pieces 2 bytes 32 offset 0x40 live 0 to 0
//       exchange address 0x20000 row [0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9]
//       compute symbol "vorn_add" output_address 0x100000 input_addresses [0x100000, 0x100040] arguments [0x10]
//
// Per tile, ascending: its header line (the tile number and its memory report), its buffers, then
// its steps, each written as the program text writes a step (vorn/codegen/emit/text.hpp). A value
// instance is `$N` with its iterations, outermost first, after `@`; an element box is one
// half-open range per axis; a live range is inclusive, in the tile's step order. print indents
// buffer and step lines by two blanks and writes the offset in hexadecimal; the reader takes
// either base for any number and ignores indentation. The grammar is in docs/formats.md.
//
// parse_placement checks the text, not the placement: tiles out of order, overlapping buffers or
// a report that does not add up parse, and verify() reports them. Anything else is a ParseError
// naming the line and column of the fault.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "vorn/codegen/place/placement.hpp"
#include "vorn/support/scanner.hpp"

namespace vorn_codegen::place {

std::ostream& print(std::ostream& out, const Placement& placement);
std::string print(const Placement& placement);

[[nodiscard]] std::expected<Placement, vorn::support::ParseError> parse_placement(std::string_view text);

}  // namespace vorn_codegen::place

// The program text format: everything emit() takes, in one file that can be stored, diffed,
// edited by hand and replayed. print and parse agree exactly: parse(print(file)) == file.
//
//     vorn.program 1
//     tile 7
//     options code_address 0x52000 invocations 1
//     symbol "gemm" 0x51000
//     symbol "vornkit_static_complete" 0x50004
//     host inputs address 0x90000 active true run_table 0x91000
//     exchange address 0x60000 row [0x40c00000, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0]
//     compute symbol "gemm" output_address 0x70000 input_addresses [0x71000] arguments [0x40] before 0x80000
//
// One statement per line. Steps run in the order of their lines, and the phases of each host list
// likewise; the other lines may come in any order. Every field of a record line is `key value`,
// in any order, at most once, and may be left out for its default. print writes every field in
// declaration order and leaves out only absent optionals, so its text is complete and
// print(parse(text)) is a fixed point. Addresses and words print in hexadecimal, counts (tile,
// invocations) in decimal; parse takes either base for any number. The grammar is in
// docs/formats.md.
//
// parse checks the text, not the program: a row of any length, a compute step without inputs or
// an unknown symbol parse, and emit() reports them. A symbol named twice, a number past its
// field's range, a field given twice or a second `tile` or `options` line is a ParseError.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "vorn/codegen/emit/program.hpp"
#include "vorn/support/scanner.hpp"

namespace vorn_codegen {

// The four arguments of emit(), as one value.
struct ProgramFile {
  TileProgram program{};
  SymbolTable symbols{};
  HostProgram host{};
  CodegenOptions options{};
  friend bool operator==(const ProgramFile&, const ProgramFile&) = default;
};

std::ostream& print(std::ostream& out, const ProgramFile& file);
std::string print(const ProgramFile& file);

[[nodiscard]] std::expected<ProgramFile, vorn::support::ParseError> parse(std::string_view text);

// One step line alone, for texts that embed a tile's steps (the placement text): print_step
// writes `exchange ...` or `compute ...` as print does, without the line end; parse_step reads
// such a line at the scanner's position, up to and including its line end, and fails without a
// step keyword there.
std::ostream& print_step(std::ostream& out, const TileStep& step);
[[nodiscard]] std::expected<TileStep, vorn::support::ParseError> parse_step(vorn::support::Scanner& scanner);

}  // namespace vorn_codegen

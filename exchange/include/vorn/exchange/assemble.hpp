// Reading assembly text back into instruction words.
//
// The input is what `to_string(Instruction)` writes, one instruction a line:
//
//     vorn.asm 1                 # optional, and only as the first line
//     setzi r2, 0x70000          # a comment runs to the end of its line
//     add r11, r11, -8
//     call 0x51000, r10
//     .word 0x41800003           # a raw word, taken as it is
//
// Mnemonics, operand order and operand kinds come from kInstructionRows, the table the text
// writer uses; every number may be decimal or 0x-hexadecimal, and a Signed field also takes a
// leading '-'. The instruction is then built and passed to encode(const Instruction&), so an
// operand that reads well but does not fit (`r16`, an unaligned address, a too-wide immediate) is
// rejected by the encoder's own check: the error is at the mnemonic, with the message
// `does not encode: ` followed by the encoder's error, e.g.
//
//     2:1: does not encode: Schedule("setzi operand")
//
// A number wider than the instruction's member for it (above 255 for a register or an 8-bit
// field, above 65535 for a 16-bit one, outside 32 bits otherwise) is rejected while reading it.
//
// A listing line (`00052000  19270000  setzi r2, 0x70000 ; ...`, with `<name>` labels after
// addresses) is not input; its instruction column without the labels is.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "vorn/support/scanner.hpp"

namespace vorn_exchange {

// The words of `text` in order, or the first error in it.
[[nodiscard]] std::expected<std::vector<std::uint32_t>, vorn::support::ParseError> assemble(std::string_view text);

}  // namespace vorn_exchange

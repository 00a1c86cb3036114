/*
 * Tests the instruction table's checks. Rows are built with detail::row from a mnemonic, fixed
 * bits and operand fields, optionally with select bits and a listing order. detail::well_formed
 * must accept only tables in which decode can tell every pair of rows apart and whose listing
 * order names existing fields, none twice.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn/exchange.hpp"

namespace vorn_exchange {
namespace {

using detail::field;
using detail::reg;
using detail::row;
using enum FieldKind;

// A table whose rows decode could confuse, or whose text could not name every field once.
struct TableCase {
  std::string name;
  std::vector<InstructionRow> rows;
  bool well_formed;
};

TEST(InstructionTable, RejectsRowsThatDecodeCouldNotTellApart) {
  const InstructionRow br = row("br", 0x43000000, reg(20));
  // put shares br's opcode byte 0x43 and differs only in bits 15-12, which hold 8 against br's 0,
  // so 0xF000 is the mask that separates the two rows.
  const InstructionRow put = row("put", 0x43008000, field(Hex, 0, 8), reg(20)).selected_by(0xF000);
  const TableCase cases[] = {
      {"two rows of one opcode told apart by select bits", {br, put}, true},
      {"overlapping fields", {row("x", 0x01000000, reg(16), field(Unsigned, 12, 8))}, false},
      {"a field reaching into the opcode", {row("x", 0x01000000, field(Unsigned, 20, 8))}, false},
      {"a fixed bit inside a field", {row("x", 0x01000001, reg(20), field(Unsigned, 0, 12))}, false},
      {"no operand fields", {row("x", 0x01000000)}, false},
      {"two rows of one opcode without select bits", {br, row("put", 0x43008000, field(Hex, 0, 8), reg(20))}, false},
      {"select bits that do not separate the rows", {br, put.selected_by(0x0F00)}, false},
      {"select bits inside an operand field", {br, put.selected_by(0xF0F000)}, false},
      {"only select rows for an opcode", {put}, false},
      {"fixed bits differing only inside the other row's field",
       {br, row("y", 0x43100000, field(Unsigned, 0, 8)).selected_by(0x00100000)},
       false},
      {"a text naming one field twice", {row("x", 0x01000000, reg(20), reg(16)).listed(0, 0)}, false},
      {"a text naming a field past the last", {row("x", 0x01000000, reg(20), reg(16)).listed(1, 2)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::well_formed(c.rows), c.well_formed);
  }
}

TEST(InstructionTable, RowsOfTheAlternativesKnowTheirOperandBits) {
  // A mask is the union of a row's operand fields: brz's 0x00F7FFFF is the register at bits 23-20
  // plus the 19-bit target, which leaves bit 19 fixed.
  EXPECT_EQ(row_of<Instruction::Brz>().operands(), 0x00F7FFFFu);
  EXPECT_EQ(row_of<Instruction::Shl>().operands(), 0x00FF0FFFu);
  EXPECT_EQ(row_of<Instruction::Put>().operands(), 0x00F000FFu);
  EXPECT_EQ(row_of(Instruction{Instruction::Br{3}}).mnemonic, "br");
  EXPECT_EQ(row_of(Instruction{Instruction::St32{0, 0, 0, 0}}).mnemonic, "st32");
}

}  // namespace
}  // namespace vorn_exchange

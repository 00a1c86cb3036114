/*
 * Maps 32-bit words to Instruction values and back, and prints instructions and decode errors.
 * Compile-time tables group the rows of kInstructionRows by opcode, the word's top byte. decode
 * tests only that opcode's candidates, picks the first whose select bits match, rejects set bits
 * outside its fields and hands the word to that row's builder. encode dispatches each alternative
 * to its entry in detail::kEncoders by variant position. write_instruction prints operands in text
 * order, in the form assemble reads back.
 */
#include "vorn/exchange/decode.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "vorn/support/text.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_exchange {
namespace {

using vorn::support::hex;

// What decode needs of one row, worked out once.
struct Candidate {
  // `fixed` holds the bits every word of the row has. `operands` is the mask of all its fields,
  // and `select` holds the bits, if any, that tell it apart from rows sharing its opcode.
  std::uint32_t fixed = 0;
  std::uint32_t operands = 0;
  std::uint32_t select = 0;
  std::uint8_t position = 0;  // in kInstructionRows
};

// The rows ordered by opcode, and within an opcode the rows with select bits before the one that
// takes the rest (select 0, which every word matches).
constexpr auto kCandidates = [] {
  std::array<Candidate, kInstructionRows.size()> candidates{};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const InstructionRow& row = kInstructionRows[i];
    candidates[i] = {row.fixed, row.operands(), row.select, static_cast<std::uint8_t>(i)};
  }
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    // Sorts by opcode first; within one opcode, false before true puts rows with select bits ahead
    // of the select-0 row that decode falls back on.
    return std::pair{a.fixed >> 24, a.select == 0} < std::pair{b.fixed >> 24, b.select == 0};
  });
  return candidates;
}();

// For each opcode, its candidates: kCandidates[begin] up to (not including) kCandidates[end].
struct OpcodeRows {
  std::uint8_t begin = 0;
  std::uint8_t end = 0;
};

constexpr auto kRowsOfOpcode = [] {
  std::array<OpcodeRows, 256> rows{};
  for (std::size_t i = 0; i < kCandidates.size(); ++i) {
    OpcodeRows& of = rows[kCandidates[i].fixed >> 24];
    // Sorting made each opcode's candidates contiguous, so the first hit sets begin and every hit
    // moves end. Once an opcode is seen its end is at least 1, so 0 marks an unseen opcode, whose
    // begin and end both stay 0. Indices are uint8_t, so at most 255 rows fit.
    if (of.end == 0) of.begin = static_cast<std::uint8_t>(i);
    of.end = static_cast<std::uint8_t>(i + 1);
  }
  return rows;
}();

using Decoded = std::expected<Instruction, DecodeError>;

template <std::size_t Position>
Decoded build(std::uint32_t word) noexcept {
  return detail::from_word<std::variant_alternative_t<Position, Instruction::Variant>>(word);
}

// The instruction of the row at each position, read from a word that has that row's fixed bits.
template <std::size_t... Position>
constexpr auto builders(std::index_sequence<Position...>) noexcept {
  return std::array{&build<Position>...};
}
constexpr auto kBuilders = builders(std::make_index_sequence<kInstructionRows.size()>{});

// The members of `instruction` widened to one integer type, in declaration order.
std::array<std::int64_t, kMaxOperands> operand_values(const Instruction& instruction) noexcept {
  return std::visit(
      [](const auto& alternative) {
        // When there are fewer members than kMaxOperands, the remaining slots are zero.
        return std::apply([](const auto&... value) { return std::array<std::int64_t, kMaxOperands>{value...}; },
                          detail::members(alternative));
      },
      instruction.alternative);
}

void write_operand(std::ostream& out, FieldKind kind, std::int64_t value) {
  switch (kind) {
    case FieldKind::Register:
      out << 'r' << value;
      return;
    case FieldKind::Unsigned:
    case FieldKind::Signed:
      out << value;
      return;
    case FieldKind::Hex:
    case FieldKind::Address:
      // Hex and address operands print as the 32-bit pattern of the value.
      out << hex(static_cast<std::uint32_t>(value));
      return;
  }
}

}  // namespace

std::expected<Instruction, DecodeError> decode(std::uint32_t word) noexcept {
  const OpcodeRows rows = kRowsOfOpcode[word >> 24];
  if (rows.begin == rows.end) return std::unexpected(DecodeError::UnknownOpcode{static_cast<std::uint8_t>(word >> 24)});
  // Stops at the latest on the opcode's last candidate, whose select bits are none.
  const Candidate* candidate = &kCandidates[rows.begin];
  while ((word & candidate->select) != (candidate->fixed & candidate->select)) ++candidate;
  // The XOR keeps only the bits outside the fields that differ from the row's fixed bits. A word
  // equal to fixed plus one extra bit outside every field yields exactly that bit.
  if (const std::uint32_t stray = (word & ~candidate->operands) ^ candidate->fixed; stray != 0) {
    return std::unexpected(DecodeError::StrayBits{kInstructionRows[candidate->position].mnemonic, stray});
  }
  return kBuilders[candidate->position](word);
}

Encoded encode(const Instruction& instruction) noexcept {
  return std::visit(
      [](const auto& alternative) {
        using T = std::remove_cvref_t<decltype(alternative)>;
        // Chosen at compile time by the alternative's position in the variant, then called with
        // the alternative's members as arguments.
        constexpr auto encoder = std::get<detail::position_in<T, Instruction::Variant>::value>(detail::kEncoders);
        return std::apply(encoder, detail::members(alternative));
      },
      instruction.alternative);
}

void write_instruction(std::ostream& out, const Instruction& instruction, const AddressNote& annotate) {
  const InstructionRow& row = row_of(instruction);
  const auto values = operand_values(instruction);
  out << row.mnemonic;
  for (std::size_t n = 0; n < row.field_count; ++n) {
    const std::size_t f = row.text_order[n];
    // Writes one space after the mnemonic and a comma and space between operands, as in `call
    // 0x51000, r10`, the form read_instruction accepts.
    out << (n == 0 ? " " : ", ");
    write_operand(out, row.fields[f].kind, values[f]);
    // An empty callback is skipped; otherwise it writes after each Address operand and is given
    // the address as unsigned.
    if (annotate && row.fields[f].kind == FieldKind::Address) annotate(out, static_cast<std::uint32_t>(values[f]));
  }
}

std::ostream& operator<<(std::ostream& out, const Instruction& instruction) {
  write_instruction(out, instruction, {});
  return out;
}

std::string to_string(const Instruction& instruction) { return vorn::support::to_string_via_stream(instruction); }

std::ostream& operator<<(std::ostream& out, const DecodeError& error) {
  using E = DecodeError;
  std::visit(vorn::support::overloaded{
                 [&](const E::UnknownOpcode& e) { out << "UnknownOpcode(" << hex(e.opcode) << ')'; },
                 [&](const E::StrayBits& e) {
                   out << "StrayBits { mnemonic: " << vorn::support::quoted(e.mnemonic) << ", bits: " << hex(e.bits)
                       << " }";
                 },
             },
             error.alternative);
  return out;
}

std::string to_string(const DecodeError& error) { return vorn::support::to_string_via_stream(error); }

}  // namespace vorn_exchange

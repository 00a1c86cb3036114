#include "vorn/exchange/decode.hpp"

#include <ostream>
#include <string>

#include "vorn/support/text.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_exchange {
namespace {

using vorn::support::hex;

// What every word of one mnemonic has in common: outside `operands`, the word equals `fixed`.
struct Layout {
  std::string_view mnemonic;
  std::uint32_t fixed;
  std::uint32_t operands;
};

constexpr Layout kLd32{"ld32", 0x01000000, 0x00FFFFFF};
constexpr Layout kBrz{"brz", 0x13000000, 0x00F7FFFF};
constexpr Layout kCall{"call", 0x18000000, 0x00F7FFFF};
constexpr Layout kSetzi{"setzi", 0x19000000, 0x00FFFFFF};
constexpr Layout kAdd{"add", 0x22000000, 0x00FFFFFF};
constexpr Layout kShl{"shl", 0x4200A000, 0x00FF0FFF};
constexpr Layout kBr{"br", 0x43000000, 0x00F00000};
constexpr Layout kPut{"put", 0x43008000, 0x00F000FF};
constexpr Layout kSt32{"st32", 0x4F000000, 0x00FFFFFF};

// br and put share opcode 0x43; bits 15-12 tell them apart.
const Layout* layout_of(std::uint32_t word) noexcept {
  switch (word >> 24) {
    case 0x01:
      return &kLd32;
    case 0x13:
      return &kBrz;
    case 0x18:
      return &kCall;
    case 0x19:
      return &kSetzi;
    case 0x22:
      return &kAdd;
    case 0x42:
      return &kShl;
    case 0x43:
      return (word & 0xF000u) == 0x8000u ? &kPut : &kBr;
    case 0x4F:
      return &kSt32;
    default:
      return nullptr;
  }
}

constexpr std::uint8_t nibble(std::uint32_t word, int shift) noexcept {
  return static_cast<std::uint8_t>((word >> shift) & 0xFu);
}

constexpr std::uint16_t low12(std::uint32_t word) noexcept { return static_cast<std::uint16_t>(word & 0xFFFu); }

constexpr std::uint32_t target(std::uint32_t word) noexcept { return (word & 0x7FFFFu) * 4; }

// `r7`. Registers are 4-bit fields held in bytes, written as numbers rather than characters.
struct Reg {
  std::uint8_t number;
  friend std::ostream& operator<<(std::ostream& out, Reg reg) { return out << 'r' << unsigned{reg.number}; }
};

}  // namespace

std::expected<Instruction, DecodeError> decode(std::uint32_t word) noexcept {
  const Layout* layout = layout_of(word);
  if (layout == nullptr) return std::unexpected(DecodeError::UnknownOpcode{static_cast<std::uint8_t>(word >> 24)});
  if (const std::uint32_t stray = (word & ~layout->operands) ^ layout->fixed; stray != 0) {
    return std::unexpected(DecodeError::StrayBits{layout->mnemonic, stray});
  }
  using I = Instruction;
  switch (word >> 24) {
    case 0x01:
      return I::Ld32{nibble(word, 16), nibble(word, 20), nibble(word, 12), low12(word)};
    case 0x13:
      return I::Brz{nibble(word, 20), target(word)};
    case 0x18:
      return I::Call{nibble(word, 20), target(word)};
    case 0x19:
      return I::Setzi{nibble(word, 20), word & 0xFFFFFu};
    case 0x22:
      return I::Add{nibble(word, 16), nibble(word, 20), static_cast<std::int16_t>(static_cast<std::uint16_t>(word))};
    case 0x42:
      return I::Shl{nibble(word, 16), nibble(word, 20), low12(word)};
    case 0x4F:
      return I::St32{nibble(word, 16), nibble(word, 20), nibble(word, 12), low12(word)};
    default:  // 0x43
      if (layout == &kPut) return I::Put{static_cast<std::uint8_t>(word), nibble(word, 20)};
      return I::Br{nibble(word, 20)};
  }
}

Encoded encode(const Instruction& instruction) noexcept {
  using I = Instruction;
  return std::visit(
      vorn::support::overloaded{
          [](const I::Ld32& i) { return encode_ld32_m_immediate(i.destination, i.base, i.delta, i.word_offset); },
          [](const I::Brz& i) { return encode_brz_m_immediate(i.register_, i.target_address); },
          [](const I::Call& i) { return encode_call_m_immediate(i.return_register, i.target_address); },
          [](const I::Setzi& i) { return encode_setzi_m(i.register_, i.immediate); },
          [](const I::Add& i) { return encode_add_m_immediate(i.destination, i.source, i.immediate); },
          [](const I::Shl& i) { return encode_shl_m_immediate(i.destination, i.source, i.immediate); },
          [](const I::Br& i) { return encode_br_m(i.register_); },
          [](const I::Put& i) { return encode_put_special_m(i.special, i.register_); },
          [](const I::St32& i) { return encode_st32_m_immediate(i.source, i.base, i.delta, i.word_offset); },
      },
      instruction.alternative);
}

std::ostream& operator<<(std::ostream& out, const Instruction& instruction) {
  using I = Instruction;
  const auto memory = [&](std::string_view mnemonic, std::uint8_t value, std::uint8_t base, std::uint8_t delta,
                          std::uint16_t offset) {
    out << mnemonic << ' ' << Reg{value} << ", " << Reg{base} << ", " << Reg{delta} << ", " << offset;
  };
  std::visit(
      vorn::support::overloaded{
          [&](const I::Ld32& i) { memory("ld32", i.destination, i.base, i.delta, i.word_offset); },
          [&](const I::Brz& i) { out << "brz " << Reg{i.register_} << ", " << hex(i.target_address); },
          [&](const I::Call& i) { out << "call " << hex(i.target_address) << ", " << Reg{i.return_register}; },
          [&](const I::Setzi& i) { out << "setzi " << Reg{i.register_} << ", " << hex(i.immediate); },
          [&](const I::Add& i) { out << "add " << Reg{i.destination} << ", " << Reg{i.source} << ", " << i.immediate; },
          [&](const I::Shl& i) { out << "shl " << Reg{i.destination} << ", " << Reg{i.source} << ", " << i.immediate; },
          [&](const I::Br& i) { out << "br " << Reg{i.register_}; },
          [&](const I::Put& i) { out << "put " << hex(i.special) << ", " << Reg{i.register_}; },
          [&](const I::St32& i) { memory("st32", i.source, i.base, i.delta, i.word_offset); },
      },
      instruction.alternative);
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

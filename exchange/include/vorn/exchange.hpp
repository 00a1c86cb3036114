// Instruction encoders of the Vorn tile instruction set.
//
// Every encoder takes the operands of one instruction, checks each against the field that must
// hold it, and returns the finished 32-bit word or an ExchangeError::Schedule naming the encoder.
// They are constexpr, keep no state and allocate nothing. Fields, fixed bits and opcodes come from
// the instruction's row in kInstructionRows (vorn/exchange/instruction.hpp): bits 31-24 hold the
// opcode, registers are 4-bit fields (0 to 15), and branch and call targets are held divided by 4.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "vorn/exchange/instruction.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_exchange {

// The error of the encoding package. Only Schedule is produced by the encoders: its message is a
// view of a string literal, so the error owns nothing and copies freely.
struct ExchangeError {
  struct Tile {
    std::uint16_t tile;
    friend auto operator<=>(const Tile&, const Tile&) = default;
  };
  struct DuplicateTile {
    friend auto operator<=>(const DuplicateTile&, const DuplicateTile&) = default;
  };
  struct Count {
    std::uint32_t count;
    friend auto operator<=>(const Count&, const Count&) = default;
  };
  struct ReceiverSet {
    friend auto operator<=>(const ReceiverSet&, const ReceiverSet&) = default;
  };
  struct Schedule {
    std::string_view message;
    friend bool operator==(const Schedule&, const Schedule&) = default;
    friend auto operator<=>(const Schedule&, const Schedule&) = default;
  };
  struct Address {
    std::uint32_t address;
    friend auto operator<=>(const Address&, const Address&) = default;
  };
  struct HostPacket {
    friend auto operator<=>(const HostPacket&, const HostPacket&) = default;
  };

  using Variant = std::variant<Tile, DuplicateTile, Count, ReceiverSet, Schedule, Address, HostPacket>;
  Variant alternative;

  template <vorn::support::alternative_of<Variant> T>
  constexpr ExchangeError(T value) : alternative(std::move(value)) {}  // NOLINT: implicit by design

  friend bool operator==(const ExchangeError&, const ExchangeError&) = default;
  friend auto operator<=>(const ExchangeError&, const ExchangeError&) = default;
};

// `Schedule("setzi operand")`, `Tile(3)`, `DuplicateTile`.
std::string to_string(const ExchangeError& error);
std::ostream& operator<<(std::ostream& out, const ExchangeError& error);

using Encoded = std::expected<std::uint32_t, ExchangeError>;

namespace detail {

constexpr std::unexpected<ExchangeError> schedule(std::string_view message) noexcept {
  return std::unexpected(ExchangeError{ExchangeError::Schedule{message}});
}

// The word of alternative T for `operands`, or `message` when one of them does not fit its field.
template <class T, std::integral... Operands>
constexpr Encoded encode(std::string_view message, Operands... operands) noexcept {
  if (!fit<T>(operands...)) return schedule(message);
  return place<T>(operands...);
}

}  // namespace detail

// The `br` word for `register`, unchecked: a register above 15 runs into the opcode bits.
[[nodiscard]] constexpr std::uint32_t br_m(std::uint8_t register_) noexcept {
  return detail::place<Instruction::Br>(register_);
}

// The `setzi` word, unchecked: nothing is masked. Only encode_setzi_m calls it, after its checks.
[[nodiscard]] constexpr std::uint32_t setzi_m(std::uint8_t register_, std::uint32_t immediate) noexcept {
  return detail::place<Instruction::Setzi>(register_, immediate);
}

[[nodiscard]] constexpr Encoded encode_br_m(std::uint8_t register_) noexcept {
  return detail::encode<Instruction::Br>("branch register", register_);
}

[[nodiscard]] constexpr Encoded encode_call_m_immediate(std::uint8_t return_register,
                                                        std::uint32_t target_address) noexcept {
  return detail::encode<Instruction::Call>("call operand", return_register, target_address);
}

[[nodiscard]] constexpr Encoded encode_setzi_m(std::uint8_t register_, std::uint32_t immediate) noexcept {
  if (!detail::fit<Instruction::Setzi>(register_, immediate)) return detail::schedule("setzi operand");
  return setzi_m(register_, immediate);
}

[[nodiscard]] constexpr Encoded encode_put_special_m(std::uint8_t special, std::uint8_t register_) noexcept {
  return detail::encode<Instruction::Put>("put source register", special, register_);
}

[[nodiscard]] constexpr Encoded encode_ld32_m_immediate(std::uint8_t destination, std::uint8_t base, std::uint8_t delta,
                                                        std::uint16_t word_offset) noexcept {
  return detail::encode<Instruction::Ld32>("ld32 operand", destination, base, delta, word_offset);
}

[[nodiscard]] constexpr Encoded encode_st32_m_immediate(std::uint8_t source, std::uint8_t base, std::uint8_t delta,
                                                        std::uint16_t word_offset) noexcept {
  return detail::encode<Instruction::St32>("st32 operand", source, base, delta, word_offset);
}

// Checks the immediate first: when both it and a register are out of range, the immediate's
// message wins.
[[nodiscard]] constexpr Encoded encode_add_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                       std::int32_t immediate) noexcept {
  if (!detail::fits<Instruction::Add, 2>(immediate)) {
    return detail::schedule("add immediate operand");
  }
  return detail::encode<Instruction::Add>("add register operand", destination, source, immediate);
}

[[nodiscard]] constexpr Encoded encode_shl_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                       std::uint16_t immediate) noexcept {
  return detail::encode<Instruction::Shl>("shift-left operand", destination, source, immediate);
}

[[nodiscard]] constexpr Encoded encode_brz_m_immediate(std::uint8_t register_, std::uint32_t target_address) noexcept {
  return detail::encode<Instruction::Brz>("brz operand", register_, target_address);
}

namespace detail {

// The checked encoder of each alternative, in alternative order: encode(const Instruction&) calls
// it with the alternative's members.
inline constexpr std::tuple kEncoders{
    &encode_ld32_m_immediate,
    &encode_brz_m_immediate,
    &encode_call_m_immediate,
    &encode_setzi_m,
    &encode_add_m_immediate,
    &encode_shl_m_immediate,
    &encode_br_m,
    &encode_put_special_m,
    &encode_st32_m_immediate,
};
static_assert(std::tuple_size_v<decltype(kEncoders)> == std::variant_size_v<Instruction::Variant>,
              "one encoder per Instruction alternative, in the same order");

// The largest value each field holds (-1 for a signed one: all its bits set).
constexpr std::int64_t widest(const Field& field) noexcept {
  switch (field.kind) {
    case FieldKind::Register:
    case FieldKind::Unsigned:
    case FieldKind::Hex:
      return field_limit(field) - 1;
    case FieldKind::Signed:
      return -1;
    case FieldKind::Address:
      return (field_limit(field) - 1) * 4;
  }
  return 0;
}

// Each encoder, given the widest value of every field, sets exactly its row's fixed and operand
// bits: its checks admit the whole of each field, and it is in the right place in kEncoders.
template <std::size_t... I>
constexpr bool encoders_fill_their_rows(std::index_sequence<I...>) noexcept {
  const auto fills = []<std::size_t A>() {
    using T = std::variant_alternative_t<A, Instruction::Variant>;
    const auto each_field = []<std::size_t... F>(std::index_sequence<F...>) {
      return T{FieldValue{widest(kRow<T>.fields[F])}...};
    };
    const T widest_operands = each_field(std::make_index_sequence<kRow<T>.field_count>{});
    const Encoded word = std::apply(std::get<A>(kEncoders), members(widest_operands));
    return word.has_value() && *word == (kRow<T>.fixed | kRow<T>.operands());
  };
  return (fills.template operator()<I>() && ...);
}
static_assert(encoders_fill_their_rows(std::make_index_sequence<kInstructionRows.size()>{}));

}  // namespace detail

}  // namespace vorn_exchange

#include "vorn/exchange/decode.hpp"  // IWYU pragma: export

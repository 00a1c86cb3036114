// The tile instructions: one record per instruction, and the operands of one instruction.
//
// kInstructionRows is the only place that knows an instruction's bits. The encoders place their
// operands and check their ranges through their row, decode picks a row by opcode and reads the
// fields back, and the assembly text writes the fields in the row's order and style. Adding an
// instruction means an alternative in Instruction, its row here, its encoder (and its place in
// detail::kEncoders) in exchange.hpp, and what the simulator does with it; the static_asserts
// below and the exhaustive visits of its users name whatever is missing.
#pragma once

#include <array>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "vorn/support/variant.hpp"

namespace vorn_exchange {

// One tile instruction with its operands, one alternative per mnemonic in opcode order. Fields are
// named and typed as the arguments of the matching encoder.
struct Instruction {
  struct Ld32 {
    std::uint8_t destination;
    std::uint8_t base;
    std::uint8_t delta;
    std::uint16_t word_offset;
    friend auto operator<=>(const Ld32&, const Ld32&) = default;
  };
  struct Brz {
    std::uint8_t register_;
    std::uint32_t target_address;
    friend auto operator<=>(const Brz&, const Brz&) = default;
  };
  struct Call {
    std::uint8_t return_register;
    std::uint32_t target_address;
    friend auto operator<=>(const Call&, const Call&) = default;
  };
  struct Setzi {
    std::uint8_t register_;
    std::uint32_t immediate;
    friend auto operator<=>(const Setzi&, const Setzi&) = default;
  };
  struct Add {
    std::uint8_t destination;
    std::uint8_t source;
    std::int32_t immediate;
    friend auto operator<=>(const Add&, const Add&) = default;
  };
  struct Shl {
    std::uint8_t destination;
    std::uint8_t source;
    std::uint16_t immediate;
    friend auto operator<=>(const Shl&, const Shl&) = default;
  };
  struct Br {
    std::uint8_t register_;
    friend auto operator<=>(const Br&, const Br&) = default;
  };
  struct Put {
    std::uint8_t special;
    std::uint8_t register_;
    friend auto operator<=>(const Put&, const Put&) = default;
  };
  struct St32 {
    std::uint8_t source;
    std::uint8_t base;
    std::uint8_t delta;
    std::uint16_t word_offset;
    friend auto operator<=>(const St32&, const St32&) = default;
  };

  using Variant = std::variant<Ld32, Brz, Call, Setzi, Add, Shl, Br, Put, St32>;
  Variant alternative;

  template <vorn::support::alternative_of<Variant> T>
  constexpr Instruction(T value) : alternative(std::move(value)) {}  // NOLINT: implicit by design

  friend bool operator==(const Instruction&, const Instruction&) = default;
  friend auto operator<=>(const Instruction&, const Instruction&) = default;
};

// How an operand field holds its value, and how the value reads in assembly text.
enum class FieldKind : std::uint8_t {
  Register,  // r0 to r15
  Unsigned,  // decimal
  Hex,       // unsigned, written in hexadecimal
  Signed,    // two's complement, decimal
  Address,   // a byte address divisible by 4, held as address / 4; hexadecimal
};

// An operand field: `width` bits from bit `shift` up.
struct Field {
  FieldKind kind;
  std::uint8_t shift;
  std::uint8_t width;

  [[nodiscard]] constexpr std::uint32_t mask() const noexcept { return ((1u << width) - 1) << shift; }
};

inline constexpr std::size_t kMaxOperands = 4;

// What every word of one instruction has in common, and where its operands go.
struct InstructionRow {
  std::string_view mnemonic;
  // Outside the operand fields a word of this instruction equals `fixed`; bits 31-24 are its opcode.
  std::uint32_t fixed = 0;
  // Bits that tell this row apart from another row with the same opcode: a word with the row's
  // fixed bits there is this row's (or has stray bits). Zero for the row that takes the rest.
  std::uint32_t select = 0;
  // In the order of the alternative's members, which is the order of the encoder's arguments.
  std::array<Field, kMaxOperands> fields{};
  std::size_t field_count = 0;
  // The order in which the assembly text names the fields (positions in `fields`).
  std::array<std::uint8_t, kMaxOperands> text_order{0, 1, 2, 3};

  [[nodiscard]] constexpr std::uint8_t opcode() const noexcept { return static_cast<std::uint8_t>(fixed >> 24); }

  [[nodiscard]] constexpr std::uint32_t operands() const noexcept {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < field_count; ++i) mask |= fields[i].mask();
    return mask;
  }

  [[nodiscard]] constexpr InstructionRow selected_by(std::uint32_t bits) const noexcept {
    InstructionRow row = *this;
    row.select = bits;
    return row;
  }

  template <std::same_as<int>... Positions>
  [[nodiscard]] constexpr InstructionRow listed(Positions... positions) const noexcept {
    InstructionRow row = *this;
    row.text_order = {static_cast<std::uint8_t>(positions)...};
    return row;
  }
};

namespace detail {

constexpr Field reg(std::uint8_t shift) noexcept { return {FieldKind::Register, shift, 4}; }
constexpr Field field(FieldKind kind, std::uint8_t shift, std::uint8_t width) noexcept { return {kind, shift, width}; }

template <std::same_as<Field>... Fields>
constexpr InstructionRow row(std::string_view mnemonic, std::uint32_t fixed, Fields... fields) noexcept {
  return {mnemonic, fixed, 0, {fields...}, sizeof...(Fields)};
}

}  // namespace detail

// One row per Instruction alternative, in the same order.
inline constexpr std::array kInstructionRows = [] {
  using detail::field;
  using detail::reg;
  using detail::row;
  using enum FieldKind;
  return std::array{
      row("ld32", 0x01000000, reg(16), reg(20), reg(12), field(Unsigned, 0, 12)),
      row("brz", 0x13000000, reg(20), field(Address, 0, 19)),
      row("call", 0x18000000, reg(20), field(Address, 0, 19)).listed(1, 0),
      row("setzi", 0x19000000, reg(20), field(Hex, 0, 20)),
      row("add", 0x22000000, reg(16), reg(20), field(Signed, 0, 16)),
      row("shl", 0x4200A000, reg(16), reg(20), field(Unsigned, 0, 12)),
      row("br", 0x43000000, reg(20)),
      row("put", 0x43008000, field(Hex, 0, 8), reg(20)).selected_by(0x0000F000),
      row("st32", 0x4F000000, reg(16), reg(20), reg(12), field(Unsigned, 0, 12)),
  };
}();

static_assert(kInstructionRows.size() == std::variant_size_v<Instruction::Variant>,
              "one row per Instruction alternative, in the same order");

namespace detail {

template <class T, class Variant>
struct position_in;

template <class T, class... Alternatives>
struct position_in<T, std::variant<Alternatives...>> {
  static constexpr std::size_t value = [] {
    constexpr bool matches[] = {std::is_same_v<T, Alternatives>...};
    std::size_t i = 0;
    while (!matches[i]) ++i;
    return i;
  }();
};

// row_of<T>() as a variable: g++ 12 rejects a local constexpr reference to a row inside the
// lambdas that expand over its fields.
template <class T>
inline constexpr const InstructionRow& kRow = kInstructionRows[position_in<T, Instruction::Variant>::value];

}  // namespace detail

// The row of alternative T.
template <vorn::support::alternative_of<Instruction::Variant> T>
[[nodiscard]] constexpr const InstructionRow& row_of() noexcept {
  return detail::kRow<std::remove_cvref_t<T>>;
}

// The row of the alternative `instruction` holds. Rows are in alternative order (asserted above).
[[nodiscard]] constexpr const InstructionRow& row_of(const Instruction& instruction) noexcept {
  return kInstructionRows[instruction.alternative.index()];
}

namespace detail {

constexpr std::int64_t field_limit(const Field& field) noexcept { return std::int64_t{1} << field.width; }

// Kinds that hold the value itself, unsigned.
constexpr bool holds_unsigned(FieldKind kind) noexcept {
  return kind == FieldKind::Register || kind == FieldKind::Unsigned || kind == FieldKind::Hex;
}

// The operations on field F of alternative T. Each is a template on the field, so that its kind,
// shift and width are constants and an encoder compiles to the shifts and compares it would have
// written by hand.

// Whether `value` fits field F of alternative T.
template <class T, std::size_t F, std::integral V>
constexpr bool fits(V value) noexcept {
  constexpr Field field = kRow<T>.fields[F];
  constexpr std::int64_t limit = field_limit(field);
  if constexpr (holds_unsigned(field.kind)) {
    return std::cmp_greater_equal(value, 0) && std::cmp_less(value, limit);
  } else if constexpr (field.kind == FieldKind::Signed) {
    return std::cmp_greater_equal(value, -limit / 2) && std::cmp_less(value, limit / 2);
  } else {
    static_assert(field.kind == FieldKind::Address);
    return std::cmp_greater_equal(value, 0) && value % 4 == 0 && std::cmp_less(value, limit * 4);
  }
}

// `value` in the bits of field F of alternative T. Only a signed value is masked: the others are
// placed as they are, so a value that does not fit runs into the neighbouring bits (the encoders
// check first).
template <class T, std::size_t F, std::integral V>
constexpr std::uint32_t placed(V value) noexcept {
  constexpr Field field = kRow<T>.fields[F];
  const auto bits = static_cast<std::uint32_t>(value);
  if constexpr (holds_unsigned(field.kind)) {
    return bits << field.shift;
  } else if constexpr (field.kind == FieldKind::Signed) {
    return (bits << field.shift) & field.mask();
  } else {
    static_assert(field.kind == FieldKind::Address);
    return (bits / 4) << field.shift;
  }
}

// The value field F of alternative T holds in `word`.
template <class T, std::size_t F>
constexpr std::int64_t read(std::uint32_t word) noexcept {
  constexpr Field field = kRow<T>.fields[F];
  const std::int64_t raw = (word & field.mask()) >> field.shift;
  if constexpr (holds_unsigned(field.kind)) {
    return raw;
  } else if constexpr (field.kind == FieldKind::Signed) {
    return raw < field_limit(field) / 2 ? raw : raw - field_limit(field);
  } else {
    static_assert(field.kind == FieldKind::Address);
    return raw * 4;
  }
}

// Converts to whichever integer member it initialises; read() has already put the value in range.
struct FieldValue {
  std::int64_t value;
  template <std::integral U>
  constexpr operator U() const noexcept {  // NOLINT: implicit by design
    return static_cast<U>(value);
  }
};

// The word of alternative T with `values` in its fields, unchecked.
template <class T, std::integral... Values>
constexpr std::uint32_t place(Values... values) noexcept {
  static_assert(sizeof...(Values) == kRow<T>.field_count, "one value per field");
  const auto each_field = [&]<std::size_t... F>(std::index_sequence<F...>) {
    return (kRow<T>.fixed | ... | placed<T, F>(values));
  };
  return each_field(std::index_sequence_for<Values...>{});
}

// Whether every one of `values` fits its field of alternative T.
template <class T, std::integral... Values>
constexpr bool fit(Values... values) noexcept {
  static_assert(sizeof...(Values) == kRow<T>.field_count, "one value per field");
  const auto each_field = [&]<std::size_t... F>(std::index_sequence<F...>) { return (fits<T, F>(values) && ...); };
  return each_field(std::index_sequence_for<Values...>{});
}

// Alternative T with field F of its row read from `word`.
template <class T>
constexpr T from_word(std::uint32_t word) noexcept {
  const auto each_field = [&]<std::size_t... F>(std::index_sequence<F...>) {
    return T{FieldValue{read<T, F>(word)}...};
  };
  return each_field(std::make_index_sequence<kRow<T>.field_count>{});
}

// The members of `instruction`, in declaration order; there are as many as its row has fields.
template <class T>
constexpr auto members(const T& instruction) noexcept {
  constexpr std::size_t count = kRow<T>.field_count;
  static_assert(count >= 1 && count <= kMaxOperands, "an instruction has one to four operands");
  if constexpr (count == 1) {
    const auto& [a] = instruction;
    return std::tie(a);
  } else if constexpr (count == 2) {
    const auto& [a, b] = instruction;
    return std::tie(a, b);
  } else if constexpr (count == 3) {
    const auto& [a, b, c] = instruction;
    return std::tie(a, b, c);
  } else {
    const auto& [a, b, c, d] = instruction;
    return std::tie(a, b, c, d);
  }
}

// What a well-formed table promises decode: every field lies in bits 23-0 apart from the others
// and from the fixed bits, the text names each field once, each opcode has exactly one row
// without select bits, and no word has the fixed bits of two rows or is claimed (by select bits)
// from the row whose fixed bits it has.
constexpr bool well_formed(const InstructionRow& row) noexcept {
  if (row.field_count < 1 || row.field_count > kMaxOperands) return false;
  std::uint32_t seen = 0;
  std::uint32_t listed = 0;
  for (std::size_t i = 0; i < row.field_count; ++i) {
    const Field& field = row.fields[i];
    if (field.width == 0 || field.shift + field.width > 24 || (seen & field.mask()) != 0) return false;
    seen |= field.mask();
    if (row.text_order[i] >= row.field_count) return false;
    listed |= 1u << row.text_order[i];
  }
  return listed == (1u << row.field_count) - 1 && (row.fixed & seen) == 0 && (row.select & (seen | 0xFF000000u)) == 0;
}

constexpr bool well_formed(std::span<const InstructionRow> rows) noexcept {
  for (const InstructionRow& a : rows) {
    if (!well_formed(a)) return false;
    std::size_t takes_the_rest = 0;
    for (const InstructionRow& b : rows) {
      if (b.opcode() != a.opcode()) continue;
      if (b.select == 0) ++takes_the_rest;
      if (&a == &b) continue;
      const std::uint32_t fixed_in_both = ~a.operands() & ~b.operands();
      if (((a.fixed ^ b.fixed) & fixed_in_both) == 0) return false;
      if (a.select != 0 && ((a.fixed ^ b.fixed) & a.select & ~b.operands()) == 0) return false;
    }
    if (takes_the_rest != 1) return false;
  }
  return true;
}

static_assert(well_formed(kInstructionRows));

}  // namespace detail
}  // namespace vorn_exchange

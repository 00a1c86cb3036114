// The exchange planner: the nine-word row that moves one byte range between two tiles, and the
// way back from a row to what it moves (what verify reads rows with).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace vorn_codegen::place {

// Copies `bytes` bytes from `source_address` on `source_tile` to `destination_address` on
// `destination_tile` during exchange phase `phase`. Both tiles run the row (once when they are the
// same tile); all rows of one phase run together, after the worker barrier.
struct Transfer {
  std::uint32_t phase = 0;
  std::uint16_t source_tile = 0;
  std::uint32_t source_address = 0;
  std::uint16_t destination_tile = 0;
  std::uint32_t destination_address = 0;
  std::uint32_t bytes = 0;
  friend auto operator<=>(const Transfer&, const Transfer&) = default;
};

// Every function must be pure. A row must hold EXCHANGE_ROW_WORDS words and be active (its first
// word is not INACTIVE_EXCHANGE_WORD); placement reports any other row as BadRow.
class ExchangePlanner {
 public:
  virtual ~ExchangePlanner() = default;
  [[nodiscard]] virtual std::vector<std::uint32_t> row(const Transfer& transfer) const = 0;
  // The transfer `row` makes, or nothing for a row this planner never writes.
  [[nodiscard]] virtual std::optional<Transfer> transfer(std::span<const std::uint32_t> row) const = 0;

 protected:
  ExchangePlanner() = default;
  ExchangePlanner(const ExchangePlanner&) = default;
  ExchangePlanner& operator=(const ExchangePlanner&) = default;
};

// The reference descriptor encoding:
//   word 0  kReferenceRowKind
//   word 1  phase
//   word 2  source tile << 16 | destination tile
//   word 3  source address
//   word 4  destination address
//   word 5  bytes
//   word 6-8  0
inline constexpr std::uint32_t kReferenceRowKind = 0x58450001;

class ReferenceExchangePlanner final : public ExchangePlanner {
 public:
  [[nodiscard]] std::vector<std::uint32_t> row(const Transfer& transfer) const override;
  [[nodiscard]] std::optional<Transfer> transfer(std::span<const std::uint32_t> row) const override;
};

// `Transfer { phase: 0, source_tile: 1, source_address: 0x100000, destination_tile: 0,
// destination_address: 0x100040, bytes: 32 }`, addresses in hexadecimal.
std::string to_string(const Transfer& transfer);
std::ostream& operator<<(std::ostream& out, const Transfer& transfer);

}  // namespace vorn_codegen::place

/*
 * Converts exchange transfers to and from the reference planner's rows of words, and prints them.
 * row() and transfer() are inverses: a row holds its kind tag, the phase, both tiles packed in one
 * word, both addresses and the byte count, then three zero words.
 */
#include "vorn/codegen/place/exchange.hpp"

#include "vorn/codegen/emit/program.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::place {

std::vector<std::uint32_t> ReferenceExchangePlanner::row(const Transfer& transfer) const {
  // The source tile goes in the high 16 bits and the destination in the low.
  return {kReferenceRowKind,
          transfer.phase,
          static_cast<std::uint32_t>(transfer.source_tile) << 16 | transfer.destination_tile,
          transfer.source_address,
          transfer.destination_address,
          transfer.bytes,
          0,
          0,
          0};
}

std::optional<Transfer> ReferenceExchangePlanner::transfer(std::span<const std::uint32_t> row) const {
  // Rejects any row that row() could not have produced: a wrong length, a wrong kind, or a nonzero
  // trailing word.
  if (row.size() != EXCHANGE_ROW_WORDS || row[0] != kReferenceRowKind || row[6] != 0 || row[7] != 0 || row[8] != 0) {
    return std::nullopt;
  }
  // Word 2 splits back into the two tiles, so 0x00030005 gives source tile 3 and destination tile
  // 5.
  return Transfer{row[1], static_cast<std::uint16_t>(row[2] >> 16),
                  row[3], static_cast<std::uint16_t>(row[2] & 0xffff),
                  row[4], row[5]};
}

std::ostream& operator<<(std::ostream& out, const Transfer& transfer) {
  using vorn::support::hex;
  return out << "Transfer { phase: " << transfer.phase << ", source_tile: " << transfer.source_tile
             << ", source_address: " << hex(transfer.source_address)
             << ", destination_tile: " << transfer.destination_tile
             << ", destination_address: " << hex(transfer.destination_address) << ", bytes: " << transfer.bytes << " }";
}

std::string to_string(const Transfer& transfer) { return vorn::support::to_string_via_stream(transfer); }

}  // namespace vorn_codegen::place

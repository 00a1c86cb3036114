/*
 * Holds the out-of-line parts of TileCode: decoding the image back into words, sizing and handing
 * over the buffer, the wide constant load, the cold error paths and the load-address arithmetic.
 * All of them work on bytes_ (the allocation) and used_ (the image length). The header's inline
 * append and store keep used_ a multiple of 4.
 */
#include "tile_code.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "detail.hpp"

namespace vorn_codegen::detail {

std::vector<std::uint32_t> TileCode::words() const {
  std::vector<std::uint32_t> words(size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint8_t* in = bytes_.data() + 4 * i;
    // Rebuilds each word least significant byte first, the inverse of store; for example, bytes 78
    // 56 34 12 give 0x12345678.
    words[i] = static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
               static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
  }
  return words;
}

void TileCode::reserve(std::size_t words) {
  // Capping at max/8 keeps words*4 from overflowing. reserve only ever grows the buffer and never
  // moves used_.
  constexpr std::size_t kMaxWords = std::numeric_limits<std::size_t>::max() / 8;
  const std::size_t wanted = std::min(words, kMaxWords) * 4;
  if (wanted > bytes_.size()) bytes_.resize(wanted);
}

std::vector<std::uint8_t> TileCode::take_bytes() && {
  bytes_.resize(used_);  // shrinking keeps the allocation: no copy
  used_ = 0;
  return std::move(bytes_);
}

// For example, 0x12345678 becomes setzi 0x12345, then shl 12 giving 0x12345000, then add 0x678. A
// failing encoder stops the sequence at that word.
Status TileCode::setzi_wide(std::uint8_t register_, std::uint32_t immediate) {
  using namespace vorn_exchange;
  if (auto loaded = put(encode_setzi_m(register_, immediate >> 12)); !loaded) return loaded;
  if (auto shifted = put(encode_shl_m_immediate(register_, register_, 12)); !shifted) return shifted;
  return put(encode_add_m_immediate(register_, register_, static_cast<std::int32_t>(immediate & 0xFFFu)));
}

Status TileCode::rejected(const vorn_exchange::ExchangeError& error) { return std::unexpected(CodegenError{error}); }

Status TileCode::replaced_past_end() { return std::unexpected(invalid("replaced word is past the generated code")); }

// Doubling keeps appends amortised O(1); the size stays a multiple of 4.
void TileCode::grow() { bytes_.resize(std::max<std::size_t>(256, bytes_.size() * 2)); }

std::expected<std::uint32_t, CodegenError> TileCode::address(std::uint32_t base) const {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::size_t count = size();
  if (count > kMax) return std::unexpected(invalid("generated code exceeds u32"));
  // The arithmetic is 64-bit: a count that fits u32 times 4 cannot overflow, and base plus offset
  // cannot wrap.
  const std::uint64_t offset = static_cast<std::uint64_t>(count) * 4;
  if (offset > kMax) return std::unexpected(invalid("generated code size overflow"));
  if (base + offset > kMax) return std::unexpected(invalid("generated code address overflow"));
  return static_cast<std::uint32_t>(base + offset);
}

}  // namespace vorn_codegen::detail

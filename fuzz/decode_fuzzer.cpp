// Every word either fails to decode or encodes back to itself, and its text form is not empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vorn/exchange/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, data + at, 4);
    const auto instruction = vorn_exchange::decode(word);
    if (!instruction) continue;
    const auto encoded = vorn_exchange::encode(*instruction);
    if (!encoded || *encoded != word) std::abort();
    if (vorn_exchange::to_string(*instruction).empty()) std::abort();
  }
  return 0;
}

// Every text either fails with a located error or assembles to words that read back: each word
// that decodes prints to a line that assembles to that word alone. Only a `.word` line gives a
// word that does not decode, so such a word in a text without one is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "vorn/exchange/assemble.hpp"
#include "vorn/exchange/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto words = vorn_exchange::assemble(text);
  if (!words) {
    if (words.error().line == 0 || words.error().column == 0 || words.error().message.empty()) std::abort();
    return 0;
  }
  const bool has_raw_words = text.find(".word") != std::string_view::npos;
  for (const std::uint32_t word : *words) {
    const auto instruction = vorn_exchange::decode(word);
    if (!instruction) {
      if (!has_raw_words) std::abort();
      continue;
    }
    const auto again = vorn_exchange::assemble(vorn_exchange::to_string(*instruction));
    if (!again || *again != std::vector<std::uint32_t>{word}) std::abort();
  }
  return 0;
}

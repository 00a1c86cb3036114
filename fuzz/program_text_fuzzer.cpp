// Every text that parses prints to a fixed point: its printed text parses to the same file and
// prints again unchanged. The parsed file also goes through emit(), which must return (an image
// or an error) rather than crash, whatever the rows, symbols and options hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorn/codegen/emit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto file = vorn_codegen::parse(text);
  if (!file) {
    if (file.error().line == 0 || file.error().column == 0 || file.error().message.empty()) std::abort();
    return 0;
  }
  const std::string printed = vorn_codegen::print(*file);
  const auto again = vorn_codegen::parse(printed);
  if (!again || !(*again == *file) || vorn_codegen::print(*again) != printed) std::abort();
  (void)vorn_codegen::emit(file->program, file->symbols, file->host, file->options);
  return 0;
}

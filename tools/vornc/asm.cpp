// vornc asm ASSEMBLY --at ADDRESS: assemble into an image file valid at ADDRESS (rows copied from
// another image with --rows-from, since assembly has none), or print its listing without -o.
#include "driver.hpp"
#include "image.hpp"
#include "listing.hpp"
#include "vorn/exchange/assemble.hpp"

namespace vornc {

Result<Output> run_asm(const AsmOptions& options) {
  auto text = read_input(options.assembly);
  if (!text) return std::unexpected(text.error());
  auto words = vorn_exchange::assemble(*text);
  if (!words) return std::unexpected(parse_error(options.assembly, words.error()));
  ImageFile image{options.address, std::move(*words), {}};
  if (options.rows_from) {
    auto other = load_image(*options.rows_from);
    if (!other) return std::unexpected(other.error());
    image.rows = std::move(other->rows);
  }
  if (!options.listing) return Output{write_image(image), {}};
  auto symbols = load_symbols(options.symbols);
  if (!symbols) return std::unexpected(symbols.error());
  auto lines = listing(image, *symbols, options.assembly);
  if (!lines) return std::unexpected(lines.error());
  return Output{std::move(*lines), {}};
}

}  // namespace vornc

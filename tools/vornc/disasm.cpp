// vornc disasm IMAGE: the listing of an image file, or with --assembly a text `vornc asm` reads.
#include "driver.hpp"
#include "image.hpp"
#include "listing.hpp"

namespace vornc {

Result<Output> run_disasm(const DisasmOptions& options) {
  auto image = load_image(options.image);
  if (!image) return std::unexpected(image.error());
  if (options.assembly) return Output{assembly(*image), {}};
  auto symbols = load_symbols(options.symbols);
  if (!symbols) return std::unexpected(symbols.error());
  auto lines = listing(*image, *symbols, options.image);
  if (!lines) return std::unexpected(lines.error());
  return Output{std::move(*lines), {}};
}

}  // namespace vornc

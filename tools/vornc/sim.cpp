// vornc sim IMAGE|MANIFEST: run an image file in the tile simulator and print its trace, one event
// a line, then the number of instructions executed. A manifest (told apart by its header) runs
// every tile's image in the manifest's order, each under a `tile N` line, with the manifest's
// symbols unless --symbols names others.
#include <filesystem>

#include "driver.hpp"
#include "image.hpp"
#include "loaders.hpp"
#include "manifest.hpp"
#include "vorn/sim.hpp"
#include "vorn/support/joined.hpp"
#include "vorn/support/text.hpp"

namespace vornc {
namespace {

Result<std::string> trace(const ImageFile& image, const vorn_codegen::SymbolTable& symbols, const SimOptions& options,
                          std::string_view path) {
  vorn_sim::SimOptions sim_options;
  sim_options.step_limit = options.step_limit;
  const auto run =
      vorn_sim::simulate(image.code_bytes(), image.code_address, image.row_addresses(), symbols, sim_options);
  if (!run) return std::unexpected(input_error(path, vorn_sim::to_string(run.error())));
  std::string text;
  for (const vorn_sim::TraceEvent& event : run->trace) text += vorn_sim::to_string(event) + '\n';
  text += vorn::support::joined("steps ", run->steps, '\n');
  return text;
}

Result<std::string> run_manifest(std::string_view text, const SimOptions& options) {
  auto manifest = read_manifest(text, options.image);
  if (!manifest) return std::unexpected(manifest.error());
  vorn_codegen::SymbolTable symbols = std::move(manifest->symbols);
  if (options.symbols) {
    auto given = load_symbols(options.symbols);
    if (!given) return std::unexpected(given.error());
    symbols = std::move(*given);
  }
  const std::filesystem::path folder = std::filesystem::path(options.image == "-" ? "" : options.image).parent_path();
  std::string out;
  for (const ManifestTile& tile : manifest->tiles) {
    const std::string path = (folder / tile.image).string();
    auto image = load_image(path);
    if (!image) return std::unexpected(image.error());
    if (image->code_address != tile.code_address) {
      return std::unexpected(
          input_error(path, vorn::support::joined("code at ", vorn::support::hex(image->code_address),
                                                  ", the manifest says ", vorn::support::hex(tile.code_address))));
    }
    auto lines = trace(*image, symbols, options, path);
    if (!lines) return std::unexpected(lines.error());
    out += vorn::support::joined("tile ", tile.tile, '\n', *lines);
  }
  return out;
}

}  // namespace

Result<Output> run_sim(const SimOptions& options) {
  auto bytes = read_input(options.image);
  if (!bytes) return std::unexpected(bytes.error());
  Result<std::string> text;
  if (has_header(*bytes, "vorn.manifest")) {
    text = run_manifest(*bytes, options);
  } else {
    auto image = read_image(*bytes, options.image);
    if (!image) return std::unexpected(image.error());
    auto symbols = load_symbols(options.symbols);
    if (!symbols) return std::unexpected(symbols.error());
    text = trace(*image, *symbols, options, options.image);
  }
  if (!text) return std::unexpected(text.error());
  return Output{std::move(*text), {}};
}

}  // namespace vornc

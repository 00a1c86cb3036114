// vornc compile GRAPH -o DIR: lower (as vornc lower), optimize, place and emit every tile, then
// write into DIR one image file per tile (tile-N.img), the placement text (placement.txt) and
// the manifest that names them (manifest.txt). Nothing is written unless every stage succeeds.
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "driver.hpp"
#include "image.hpp"
#include "loaders.hpp"
#include "manifest.hpp"
#include "placement.hpp"
#include "vorn/codegen/emit.hpp"
#include "vorn/support/joined.hpp"

namespace vornc {

namespace mid = vorn_codegen::mid;
namespace place = vorn_codegen::place;

namespace {

// The image's rows total this many bytes, at four per word: two rows of 3 words give 24.
std::uint32_t row_bytes(const ImageFile& image) {
  std::size_t words = 0;
  for (const auto& row : image.rows) words += row.words.size();
  return static_cast<std::uint32_t>(4 * words);
}

}  // namespace

// The stages run in order and the first error returns at once, before the directory is made or any
// file is written.
Result<Output> run_compile(const CompileOptions& options) {
  const std::string& path = options.lower.graph;
  auto text = read_input(path);
  if (!text) return std::unexpected(text.error());
  auto graph = parse_graph(*text, path);
  if (!graph) return std::unexpected(graph.error());
  auto lowering = lowering_config(options.lower, *graph);
  if (!lowering) return std::unexpected(lowering.error());
  // The placement config takes the tile count given to lowering.
  auto config = placement_config(options.placement, options.lower.tiles);
  if (!config) return std::unexpected(config.error());

  const mid::ToyCostModel model;
  auto lowered = mid::lower(*graph, *lowering, model);
  if (!lowered) return std::unexpected(input_error(path, mid::to_string(lowered.error())));
  // Placement works on the optimized graph, not on the lowered one.
  const mid::MidGraph optimized = mid::optimize(*lowered, model);
  auto placed = place_or_fail(optimized, *config, path);
  if (!placed) return std::unexpected(placed.error());

  // Every file's contents are gathered in memory first, so an emission failure on any tile leaves
  // the output directory untouched.
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  Manifest manifest{config->symbols, {}};
  for (const place::TilePlacement& tile : placed->tiles) {
    // Each tile is emitted with an empty host program at the configured code address.
    auto generated = vorn_codegen::emit(tile.program, config->symbols, {},
                                        vorn_codegen::CodegenOptions{.code_address = config->code_address});
    if (!generated) return std::unexpected(input_error(path, vorn_codegen::to_string(generated.error())));
    // The code must fit its region: a 5000-byte image against a 4096-byte region is rejected,
    // naming the tile and both sizes.
    if (generated->bytes.size() > config->code_bytes) {
      return std::unexpected(input_error(
          path, vorn::support::joined("tile ", tile.program.tile, ": the code takes ", generated->bytes.size(),
                                      " bytes, the code region ", config->code_bytes)));
    }
    const ImageFile image = image_of(config->code_address, *std::move(generated));
    // The entry records the tile number, its file name tile-N.img, the code address and its size
    // (four bytes per image word), the row address and row bytes, the data address and the peak
    // from the tile's report.
    ManifestTile entry{tile.program.tile,    vorn::support::joined("tile-", tile.program.tile, ".img"),
                       config->code_address, static_cast<std::uint32_t>(4 * image.words.size()),
                       config->row_address,  row_bytes(image),
                       config->data_address, tile.report.peak};
    files.emplace_back(entry.image, write_image(image));
    manifest.tiles.push_back(std::move(entry));
  }
  // The placement text and the manifest are added after all tile images, so they are written last.
  files.emplace_back("placement.txt", place::print(*placed));
  files.emplace_back("manifest.txt", write_manifest(manifest));

  std::error_code error;
  // With an error code the call reports failure instead of throwing, and an existing directory is
  // not an error.
  std::filesystem::create_directories(options.directory, error);
  if (error) {
    return std::unexpected(
        input_error(options.directory, vorn::support::joined("cannot make the directory: ", error.message())));
  }
  for (const auto& [name, bytes] : files) {
    // Files are written in the gathered order; if one write fails, the ones written before it stay
    // in place.
    if (auto written = write_output((std::filesystem::path(options.directory) / name).string(), bytes); !written) {
      return std::unexpected(written.error());
    }
  }
  // An empty Output, since all results went to files.
  return Output{};
}

}  // namespace vornc

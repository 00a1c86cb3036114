// vornc place LOWERED: place a lowered text on --tiles tiles and print the placement text, or with
// --report the memory report's table. A placement text (told apart by its header) is read back
// and printed again, or its table printed, so that a stored placement can be checked.
#include "driver.hpp"
#include "loaders.hpp"
#include "placement.hpp"

namespace vornc {

namespace place = vorn_codegen::place;

Result<Output> run_place(const PlaceOptions& options) {
  auto text = read_input(options.input);
  if (!text) return std::unexpected(text.error());
  Result<place::Placement> placed;
  if (has_header(*text, "vorn.placement")) {
    auto parsed = place::parse_placement(*text);
    if (!parsed) return std::unexpected(parse_error(options.input, parsed.error()));
    placed = std::move(*parsed);
  } else {
    if (!options.tiles) return std::unexpected(usage_error("--tiles: required to place a lowered text"));
    auto lowered = parse_mid(*text, options.input);
    if (!lowered) return std::unexpected(lowered.error());
    auto config = placement_config(options.placement, *options.tiles);
    if (!config) return std::unexpected(config.error());
    placed = place_or_fail(*lowered, *config, options.input);
    if (!placed) return std::unexpected(placed.error());
  }
  return Output{options.report ? report_table(*placed) : place::print(*placed), {}};
}

}  // namespace vornc

/*
 * Builds a placement configuration from command-line flags, runs place() with file-aware errors,
 * and formats each tile's memory report as an aligned table. Flag text passes through number_flag,
 * and region flags pass through region_flag first. placement_config applies the flags to a default
 * PlacementConfig in a fixed order: data bytes, then the data, rows and code regions, then the
 * unroll limit. report_table writes one row per tile and sums the columns for a final total row.
 */
#include "placement.hpp"

#include <cstdio>
#include <optional>
#include <utility>

#include "vorn/support/joined.hpp"

namespace vornc {
namespace {

namespace place = vorn_codegen::place;

Result<std::uint32_t> number_flag(std::string_view flag, const std::string& text) {
  std::uint32_t value = 0;
  // parse_address returns an empty string on success. Any other result is reported as a usage
  // error that names the flag.
  if (!parse_address(text, value).empty()) {
    return std::unexpected(usage_error(vorn::support::joined(flag, ": not a 32-bit number: ", text)));
  }
  return value;
}

// `ADDR,BYTES`.
Result<std::pair<std::uint32_t, std::uint32_t>> region_flag(std::string_view flag, const std::string& text) {
  // The text is split at the first comma, so "0x1000,256" gives address 0x1000 and 256 bytes; any
  // later comma is left in the BYTES text for number_flag to judge.
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) {
    return std::unexpected(usage_error(vorn::support::joined(flag, ": expected ADDR,BYTES, got '", text, "'")));
  }
  auto address = number_flag(flag, text.substr(0, comma));
  if (!address) return std::unexpected(address.error());
  auto bytes = number_flag(flag, text.substr(comma + 1));
  if (!bytes) return std::unexpected(bytes.error());
  return std::pair{*address, *bytes};
}

std::string row(std::string_view tile, std::size_t steps, std::size_t buffers, std::uint64_t peak, std::uint64_t bound,
                std::uint64_t gap) {
  char text[160];
  // The percentage is the gap over the bound: a gap of 200 on a bound of 800 prints 25.00. A zero
  // bound prints 0.00, which avoids a division by zero.
  const double percent = bound == 0 ? 0.0 : 100.0 * static_cast<double>(gap) / static_cast<double>(bound);
  // The precision argument prints exactly tile.size() characters, because string_view is not
  // nul-terminated. The width of 5 right-aligns tile numbers, and "total" fills it exactly.
  std::snprintf(text, sizeof text, "%5.*s  %6zu  %7zu  %10llu  %10llu  %10llu  %6.2f\n", static_cast<int>(tile.size()),
                tile.data(), steps, buffers, static_cast<unsigned long long>(peak),
                static_cast<unsigned long long>(bound), static_cast<unsigned long long>(gap), percent);
  return text;
}

}  // namespace

Result<place::PlacementConfig> placement_config(const PlacementFlags& flags, std::uint16_t tiles) {
  place::PlacementConfig config{tiles};
  if (flags.data_bytes) {
    auto bytes = number_flag("--data-bytes", *flags.data_bytes);
    if (!bytes) return std::unexpected(bytes.error());
    config = std::move(config).with_data_bytes(*bytes);
  }
  using Setter = place::PlacementConfig (place::PlacementConfig::*)(std::uint32_t, std::uint32_t)&&;
  const struct {
    const std::optional<std::string>& text;
    std::string_view flag;
    Setter set;
  } regions[] = {{flags.data, "--data", &place::PlacementConfig::with_data},
                 {flags.rows, "--rows", &place::PlacementConfig::with_rows},
                 {flags.code, "--code", &place::PlacementConfig::with_code}};
  for (const auto& region : regions) {
    if (!region.text) continue;
    auto read = region_flag(region.flag, *region.text);
    if (!read) return std::unexpected(read.error());
    // Each setter consumes the config and returns the updated one; a region flag that is absent
    // leaves the default from PlacementConfig{tiles}.
    config = (std::move(config).*region.set)(read->first, read->second);
  }
  if (flags.max_unrolled) config = std::move(config).with_max_unrolled_operations(*flags.max_unrolled);
  return config;
}

Result<place::Placement> place_or_fail(const vorn_codegen::mid::MidGraph& lowered, const place::PlacementConfig& config,
                                       std::string_view path) {
  auto placed = place::place(lowered, config);
  if (!placed) return std::unexpected(input_error(path, place::to_string(placed.error())));
  return std::move(*placed);
}

std::string report_table(const place::Placement& placement) {
  std::string text = " tile   steps  buffers        peak       bound         gap   gap %\n";
  std::size_t steps = 0;
  std::size_t buffers = 0;
  place::MemoryReport total;
  for (const place::TilePlacement& tile : placement.tiles) {
    const place::MemoryReport& report = tile.report;
    text += row(std::to_string(tile.program.tile), tile.program.steps.size(), tile.buffers.size(), report.peak,
                report.bound, report.gap);
    steps += tile.program.steps.size();
    buffers += tile.buffers.size();
    total.peak += report.peak;
    total.bound += report.bound;
    total.gap += report.gap;
  }
  // The total row's percentage is taken from the summed gap and bound, not averaged across tiles:
  // gaps 0 and 200 on bounds 800 and 800 give 200 / 1600 = 12.50.
  return text + row("total", steps, buffers, total.peak, total.bound, total.gap);
}

}  // namespace vornc

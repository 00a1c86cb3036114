// Reading the text inputs of the subcommands, with their errors as diagnostics.
#pragma once

#include <string>
#include <string_view>

#include "driver.hpp"
#include "vorn/codegen/graph.hpp"
#include "vorn/codegen/mid.hpp"

namespace vornc {

// A graph text; a builder call that the text replays and that fails is reported at its statement.
[[nodiscard]] Result<vorn_codegen::graph::ComputeGraph> parse_graph(std::string_view text, std::string_view path);
[[nodiscard]] Result<vorn_codegen::mid::MidGraph> parse_mid(std::string_view text, std::string_view path);

// Whether `text` starts with `header`: its first line that is neither blank nor a comment does.
// Tells a lowered text (`vorn.mid`) from a graph text, a placement text (`vorn.placement`) from a
// lowered one, and a manifest (`vorn.manifest`) from an image.
[[nodiscard]] bool has_header(std::string_view text, std::string_view header);

// The lowering configuration of `vornc lower`'s flags (--tiles, --input, --default-input,
// --precisions) for `graph`.
[[nodiscard]] Result<vorn_codegen::mid::LoweringConfig> lowering_config(const LowerOptions& options,
                                                                        const vorn_codegen::graph::ComputeGraph& graph);

}  // namespace vornc

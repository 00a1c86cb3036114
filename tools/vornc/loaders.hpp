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

// Whether `text` is a lowered graph's text: its first line that is neither blank nor a comment
// starts with `vorn.mid`.
[[nodiscard]] bool is_mid_text(std::string_view text);

}  // namespace vornc

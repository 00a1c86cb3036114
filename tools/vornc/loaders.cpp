/*
 * Parses graph and lowered texts into library objects, with diagnostics that give the file and
 * position. It also tells kinds of text apart by their first meaningful line.
 */
#include "loaders.hpp"

#include <variant>

namespace vornc {

Result<vorn_codegen::graph::ComputeGraph> parse_graph(std::string_view text, std::string_view path) {
  namespace graph = vorn_codegen::graph;
  auto parsed = graph::parse(text);
  if (parsed) return std::move(*parsed);
  // A syntax error already carries its position. A graph error from a replayed builder call
  // carries its statement's line and column, which are turned into the same kind of diagnostic.
  if (const auto* syntax = std::get_if<graph::GraphTextError::Syntax>(&parsed.error().alternative)) {
    return std::unexpected(parse_error(path, syntax->error));
  }
  const auto& failed = std::get<graph::GraphTextError::Graph>(parsed.error().alternative);
  return std::unexpected(parse_error(path, {failed.line, failed.column, graph::to_string(failed.error)}));
}

Result<vorn_codegen::mid::MidGraph> parse_mid(std::string_view text, std::string_view path) {
  auto parsed = vorn_codegen::mid::parse(text);
  if (!parsed) return std::unexpected(parse_error(path, parsed.error()));
  return std::move(*parsed);
}

bool has_header(std::string_view text, std::string_view header) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Spaces, tabs and carriage returns are skipped. A line with nothing else is blank, and one
    // whose first other character is '#' is a comment.
    const std::size_t first = line.find_first_not_of(" \t\r");
    // This is a prefix match: "# note" followed by "  vorn.mid 1" gives true for "vorn.mid". Empty
    // text, or text with only blank and comment lines, gives false.
    if (first != std::string_view::npos && line[first] != '#') return line.substr(first).starts_with(header);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace vornc

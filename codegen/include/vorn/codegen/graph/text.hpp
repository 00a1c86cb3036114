// The graph text format: a line-oriented text that holds everything a ComputeGraph holds, so that a
// graph can be stored, diffed, edited by hand and read back. print and parse agree exactly:
// parse(print(graph)) == graph, identifiers and counters included.
//
//     vorn.graph 1
//     %0 = host_input "x" [32, 64]
//     %1 = parameter "w" [64, 64]
//     @0 %2 = gemm %0, %1
//     outputs %2
//     next %3 @1 $0
//
// Values are %N, operations @N and sequences $N (the numbers of their identifiers). parse replays
// the text through the builder calls, so a text that names a shape clash fails with the builder's
// own GraphError, located at its line. The grammar is in docs/formats.md.
#pragma once

#include <cstddef>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vorn/codegen/graph/compute_graph.hpp"
#include "vorn/codegen/graph/types.hpp"
#include "vorn/support/scanner.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::graph {

// Why a graph text was rejected: a syntax error, or a builder call that failed where the text
// replays it (the line and column of the statement that made the call).
struct GraphTextError {
  struct Syntax {
    vorn::support::ParseError error;
    friend bool operator==(const Syntax&, const Syntax&) = default;
  };
  struct Graph {
    std::size_t line;
    std::size_t column;
    GraphError error;
    friend bool operator==(const Graph&, const Graph&) = default;
  };

  using Variant = std::variant<Syntax, Graph>;
  Variant alternative;

  template <vorn::support::alternative_of<Variant> T>
  GraphTextError(T value) : alternative(std::move(value)) {}  // NOLINT: implicit by design

  friend bool operator==(const GraphTextError&, const GraphTextError&) = default;
};

// `line:column: message`; a Graph error's message is the GraphError's text form:
// `4:1: InvalidShape("GEMM inner dimensions do not match")`.
std::string to_string(const GraphTextError& error);
std::ostream& operator<<(std::ostream& out, const GraphTextError& error);

std::ostream& print(std::ostream& out, const ComputeGraph& graph);
std::string print(const ComputeGraph& graph);

[[nodiscard]] std::expected<ComputeGraph, GraphTextError> parse(std::string_view text);

}  // namespace vorn_codegen::graph

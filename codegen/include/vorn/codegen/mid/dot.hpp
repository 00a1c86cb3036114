// A picture of a lowered graph in graphviz DOT: kernels are nodes labelled with their kind, result
// shape and cost; the casts and rearrangements lowering inserted are filled orange so that they
// stand out; values are edges labelled with their number, shape and format. A loop is a cluster
// whose label gives its count and costs, with its carried, invariant and iterated arguments as
// nodes at its top, its results leaving from the `yield` node and a dashed edge from each yield
// back to the carried argument it feeds.
//
//   dot -Tsvg lowered.dot -o lowered.svg
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "vorn/codegen/mid/model.hpp"

namespace vorn_codegen::mid {

// What a caller adds to the picture. `value_attributes(value)`, when set, gives further DOT
// attributes, each preceded by ", ", for everything that draws `value`: its edges, reference
// nodes' edges, and the input, loop argument or kernel node it comes from (a kernel is drawn for
// its first result). `legend` is written as is before the closing brace. The default adds
// nothing: the picture is then exactly the undecorated one.
struct DotDecoration {
  std::function<std::string(MidValueId)> value_attributes;
  std::string legend;
};

std::ostream& write_dot(std::ostream& out, const MidGraph& graph);
std::ostream& write_dot(std::ostream& out, const MidGraph& graph, const DotDecoration& decoration);
std::string to_dot(const MidGraph& graph);

}  // namespace vorn_codegen::mid

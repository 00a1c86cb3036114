// A picture of a compute graph in graphviz DOT: operations are nodes labelled with their kind and
// result shape, values are edges labelled with their number and shape, graph inputs and the
// outputs are nodes of their own. A loop is a cluster holding its body: its carried, invariant
// and iterated arguments are nodes at the top of the cluster, its results leave from the `yield`
// node, and a dashed edge runs from each yield back to the carried argument it feeds.
//
//   dot -Tsvg graph.dot -o graph.svg
#pragma once

#include <ostream>
#include <string>

#include "vorn/codegen/graph/compute_graph.hpp"

namespace vorn_codegen::graph {

std::ostream& write_dot(std::ostream& out, const ComputeGraph& graph);
std::string to_dot(const ComputeGraph& graph);

}  // namespace vorn_codegen::graph

// The DOT picture of a compute graph. Loop bodies are walked with an explicit stack, and each
// line is indented by the depth the walk is at, so a nest of any depth costs its text only.
#include "vorn/codegen/graph/dot.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vorn/support/dot.hpp"
#include "vorn/support/joined.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::graph {
namespace {

using vorn::support::dot_quoted;
using vorn::support::joined;
using vorn::support::kMostDrawnUses;
using vorn::support::list;
using vorn::support::reference;

// What an edge needs of a value: the node that produces it and its shape's text.
struct Producer {
  // DOT node name that edges leave from: "in<n>", "op<n>", "arg<n>", "yield<n>", or a "value<n>"
  // point node for a value with no producer.
  std::string node;
  // Bracketed dimensions, or "?" when the scope has no shape for the value; it follows the value
  // number in every edge label.
  std::string shape;
};

std::string shape_text(const TensorShape& shape) {
  std::ostringstream out;
  out << '[' << list(shape.dimensions) << ']';
  return out.str();
}

// A value missing from the scope's map gets "?" rather than failing, so the label still renders.
std::string shape_text(const ShapeMap& shapes, ValueId value) {
  const auto found = shapes.find(value);
  return found == shapes.end() ? std::string("?") : shape_text(found->second);
}

// Writes nodes straight to out_ as the walk reaches them and collects edges in edges_ until the
// end. producers_ maps each value number to the node that made it and is filled in walk order, so
// an edge finds the producer registered before the use.
class DotWriter {
 public:
  DotWriter(std::ostream& out, const ComputeGraph& graph) : out_(out), graph_(graph) {}

  void write() {
    // Use counts must be complete before any edge is drawn, since edge() chooses between a
    // reference and a direct edge from the total.
    count_uses();
    out_ << "digraph vorn_graph {\n"
            "  rankdir=TB;\n"
            "  node [shape=box, style=rounded, fontname=\"Helvetica\", fontsize=11];\n"
            "  edge [fontname=\"Helvetica\", fontsize=9];\n";
    for (const GraphInput& input : graph_.inputs()) {
      const std::string node = joined("in", input.value.number());
      line(1) << node << " [shape=invhouse, label="
              << dot_quoted(joined(input.kind == GraphInputKind::Host ? "host_input " : "parameter ",
                                   vorn::support::quoted(input.name), '\n', shape_text(input.shape)))
              << "];\n";
      // Inputs are registered as producers before any operation is written, so the first
      // operations' edges start at these nodes.
      producers_[input.value.number()] = Producer{node, shape_text(input.shape)};
    }
    write_operations();
    line(1) << "outputs [shape=house, label=\"outputs\"];\n";
    // Every graph output becomes one edge into the single "outputs" node.
    for (const ValueId output : graph_.outputs()) edge(output, "outputs");
    out_ << edges_.str() << "}\n";
  }

 private:
  // One level of the nest: its operations, the next to write, and the loop whose body it is.
  struct Level {
    // The list being walked: the graph's operations at the top level, or a loop body's.
    const OperationList* operations;
    // Shapes of the scope this level belongs to, used for its results' labels.
    const ShapeMap* shapes;
    std::size_t next = 0;
    // Null only for the top level, so popping a level with a loop means closing that loop's
    // cluster.
    const Operation* loop = nullptr;
  };

  // Depth 1 is the top level inside the digraph braces; each loop body adds one.
  std::ostream& line(std::size_t depth) { return vorn::support::spaces(out_, vorn::support::indentation(depth)); }

  // The edge carrying `value` into `to`; a value without a producer (a hand-built graph's
  // dangling use) gets a node of its own, so the picture still shows the use.
  void edge(ValueId value, const std::string& to, std::string_view attributes = {}) {
    // A value used more than kMostDrawnUses times is not drawn as an edge from its producer; it
    // goes to reference with a running number and its shape text, keeping wide fan-outs readable.
    if (uses_[value.number()] > kMostDrawnUses) {
      const auto producer = producers_.find(value.number());
      const std::string shape = producer == producers_.end() ? "?" : producer->second.shape;
      reference(edges_, references_++, joined('%', value.number(), ' ', shape), to, attributes);
      return;
    }
    auto found = producers_.find(value.number());
    // The point node is created once and registered, so later uses of the same dangling value
    // share it.
    if (found == producers_.end()) {
      const std::string node = joined("value", value.number());
      edges_ << "  " << node << " [shape=point];\n";
      found = producers_.emplace(value.number(), Producer{node, "?"}).first;
    }
    edges_ << "  " << found->second.node << " -> " << to
           << " [label=" << dot_quoted(joined('%', value.number(), ' ', found->second.shape)) << attributes << "];\n";
  }

  // Counts uses at every nesting level: graph outputs, operation inputs, loop-body yields and the
  // values of each iterated sequence. The explicit stack visits bodies in any order, which is
  // enough since only totals matter. A sequence index past the graph's list is skipped, matching
  // the "?" node open_loop draws for it.
  void count_uses() {
    for (const ValueId output : graph_.outputs()) ++uses_[output.number()];
    std::vector<const OperationList*> pending{&graph_.operations()};
    while (!pending.empty()) {
      const OperationList& operations = *pending.back();
      pending.pop_back();
      for (const Operation& operation : operations) {
        for (const ValueId input : operation.inputs) ++uses_[input.number()];
        const auto* repeat = std::get_if<Repeat>(&operation.kind.alternative);
        if (repeat == nullptr) continue;
        for (const ValueId yield : repeat->body->yields) ++uses_[yield.number()];
        for (const ValueSequenceId sequence : repeat->iterated_inputs) {
          if (sequence.index() >= graph_.sequences().size()) continue;
          for (const ValueId value : graph_.sequences()[sequence.index()].values) ++uses_[value.number()];
        }
        pending.push_back(&repeat->body->operations);
      }
    }
  }

  void write_operations() {
    std::vector<Level> nest{Level{&graph_.operations(), &graph_.value_shapes()}};
    while (!nest.empty()) {
      // The nest size doubles as indentation, so top-level operations sit at depth 1 and the first
      // loop's body at depth 2.
      const std::size_t depth = nest.size();
      Level& level = nest.back();
      if (level.next == level.operations->size()) {
        const Operation* loop = level.loop;
        nest.pop_back();
        // After the pop, nest.back() is the enclosing level, whose shapes give the loop's results;
        // the top level has no loop, so nest is never empty here.
        if (loop != nullptr) close_loop(depth, *loop, *nest.back().shapes);
        continue;
      }
      const Operation& operation = (*level.operations)[level.next++];
      // next has already advanced, so once the body's level pops, the outer level resumes after
      // the loop.
      if (const auto* repeat = std::get_if<Repeat>(&operation.kind.alternative)) {
        open_loop(depth, operation, *repeat);
        nest.push_back(Level{&repeat->body->operations, &repeat->body->value_shapes, 0, &operation});
        continue;
      }
      const std::string node = joined("op", operation.id.number());
      std::ostringstream label;
      label << '@' << operation.id.number() << ' ' << operation.kind;
      // Only the first result's shape goes in the node label; every result's shape still shows on
      // its outgoing edges.
      if (!operation.results.empty()) label << '\n' << shape_text(*level.shapes, operation.results.front());
      line(depth) << node << " [label=" << dot_quoted(label.str()) << "];\n";
      // Inputs are drawn before the results are registered, so each edge points to the producer as
      // it stands before this operation.
      for (const ValueId input : operation.inputs) edge(input, node);
      for (const ValueId result : operation.results) {
        producers_[result.number()] = Producer{node, shape_text(*level.shapes, result)};
      }
    }
  }

  // The cluster's head: the iterated sequences (outside it), then the argument nodes and the
  // edges that feed them.
  void open_loop(std::size_t depth, const Operation& operation, const Repeat& repeat) {
    const std::string id = std::to_string(operation.id.number());
    const Region& body = *repeat.body;
    std::vector<std::string> sequence_nodes;
    // Sequence folders are written at the outer depth, before the cluster opens, so they sit
    // outside it. An out-of-range index still gets a "?" node, keeping sequence_nodes aligned with
    // the iterated arguments.
    for (std::size_t i = 0; i < repeat.iterated_inputs.size(); ++i) {
      const std::size_t index = repeat.iterated_inputs[i].index();
      const std::string node = joined("seq", id, '_', i);
      sequence_nodes.push_back(node);
      if (index >= graph_.sequences().size()) {
        line(depth) << node << " [shape=folder, label=\"?\"];\n";
        continue;
      }
      const ValueSequence& sequence = graph_.sequences()[index];
      line(depth) << node << " [shape=folder, label="
                  << dot_quoted(joined('$', sequence.id.number(), ' ', vorn::support::quoted(sequence.name))) << "];\n";
      for (const ValueId value : sequence.values) edge(value, node, ", style=dotted");
    }
    line(depth) << "subgraph cluster_loop" << id << " {\n";
    line(depth + 1) << "label=" << dot_quoted(joined('@', id, " repeat x", repeat.count))
                    << "; style=\"rounded,dashed\"; color=\"#3060a0\"; fontname=\"Helvetica\";\n";
    const std::size_t carried = repeat.carried_inputs;
    const std::size_t invariant = repeat.invariant_inputs;
    for (std::size_t i = 0; i < body.arguments.size(); ++i) {
      const ValueId argument = body.arguments[i];
      const std::string node = joined("arg", argument.number());
      // Arguments are split by position: with carried 2 and invariant 1, arguments 0 and 1 are
      // carried, 2 is invariant, and 3 onward are iterated.
      const std::string role = i < carried ? "carried" : i < carried + invariant ? "invariant" : "iterated";
      const std::string shape = shape_text(body.value_shapes, argument);
      line(depth + 1) << node << " [shape=ellipse, style=filled, fillcolor=\""
                      << (i < carried               ? "#dde8f8"
                          : i < carried + invariant ? "#eeeeee"
                                                    : "#e8f4dd")
                      << "\", label=" << dot_quoted(joined(role, " %", argument.number(), '\n', shape)) << "];\n";
      if (i < carried + invariant) {
        // A carried or invariant argument is fed by the loop operation's input at the same
        // position, if that input exists.
        if (i < operation.inputs.size()) edge(operation.inputs[i], node);
      } else if (i - carried - invariant < sequence_nodes.size()) {
        edges_ << "  " << sequence_nodes[i - carried - invariant] << " -> " << node << " [label=\"each\"];\n";
      }
      // Registered so that body operations draw their input edges from the argument node.
      producers_[argument.number()] = Producer{node, shape};
    }
  }

  // The cluster's tail: the yield node, the edges back to the carried arguments, then the loop's
  // results, produced by the yield.
  void close_loop(std::size_t depth, const Operation& operation, const ShapeMap& outer_shapes) {
    // Only a level pushed for a Repeat carries a loop, so this alternative is the one held.
    const auto& repeat = std::get<Repeat>(operation.kind.alternative);
    const Region& body = *repeat.body;
    const std::string node = joined("yield", operation.id.number());
    std::ostringstream label;
    label << "yield";
    if (!operation.results.empty()) {
      label << " -> " << list(operation.results, [](std::ostream& o, ValueId v) { o << '%' << v.number(); });
    }
    line(depth) << node << " [shape=octagon, label=" << dot_quoted(label.str()) << "];\n";
    for (const ValueId yield : body.yields) edge(yield, node);
    // One "next" edge per carried argument that has a matching yield: with 3 yields, 2 carried and
    // 4 arguments, arguments 0 and 1 get one.
    const std::size_t back =
        std::min(body.yields.size(), std::min<std::size_t>(repeat.carried_inputs, body.arguments.size()));
    for (std::size_t i = 0; i < back; ++i) {
      edges_ << "  " << node << " -> arg" << body.arguments[i].number()
             << " [style=dashed, constraint=false, color=\"#3060a0\", label=\"next\"];\n";
    }
    // depth is the body's depth, one more than the depth open_loop wrote the subgraph line at, so
    // the brace lines up with it.
    line(depth - 1) << "}\n";
    for (const ValueId result : operation.results) {
      // Later uses of the loop's results draw from the yield node, with shapes taken from the
      // enclosing scope.
      producers_[result.number()] = Producer{node, shape_text(outer_shapes, result)};
    }
  }

  std::ostream& out_;
  // Edges are written after every node, at the top level: an edge inside a cluster would pull the
  // nodes it names into that cluster.
  std::ostringstream edges_;
  const ComputeGraph& graph_;
  // A later registration for the same number replaces the earlier one.
  std::unordered_map<std::uint32_t, Producer> producers_;
  std::unordered_map<std::uint32_t, std::size_t> uses_;
  // Running number handed to reference, one per reference drawn.
  std::size_t references_ = 0;
};

}  // namespace

std::ostream& write_dot(std::ostream& out, const ComputeGraph& graph) {
  DotWriter(out, graph).write();
  return out;
}

std::string to_dot(const ComputeGraph& graph) {
  std::ostringstream out;
  write_dot(out, graph);
  return out.str();
}

}  // namespace vorn_codegen::graph

// The DOT picture of a lowered graph. Loop bodies are walked with an explicit stack, each line
// indented by the walk's depth, so a nest of any depth costs its text only.
#include "vorn/codegen/mid/dot.hpp"

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "format_text.hpp"
#include "vorn/codegen/mid/text.hpp"
#include "vorn/support/dot.hpp"
#include "vorn/support/joined.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::mid {
namespace {

using vorn::support::dot_quoted;
using vorn::support::joined;
using vorn::support::kMostDrawnUses;
using vorn::support::reference;

// Writes every node in walk order straight to out_ while edges accumulate in edges_ and are
// appended at the end. producers_ maps each value to the node name that last produced it.
class DotWriter {
 public:
  DotWriter(std::ostream& out, const MidGraph& graph, const DotDecoration& decoration)
      : out_(out), graph_(graph), decoration_(decoration) {}

  // Uses are counted before anything is drawn, because edge() picks between an arrow and a
  // reference from the total count.
  void write() {
    count_uses();
    out_ << "digraph vorn_mid {\n"
            "  rankdir=TB;\n"
            "  label="
         << dot_quoted(joined("cost ", graph_.estimated_cost))
         << "; labelloc=t; fontname=\"Helvetica\";\n"
            "  node [shape=box, style=rounded, fontname=\"Helvetica\", fontsize=11];\n"
            "  edge [fontname=\"Helvetica\", fontsize=9];\n";
    for (const MidInput& input : graph_.inputs) {
      const std::string node = joined("in", input.value.index());
      std::ostringstream label;
      label << (input.kind == graph::GraphInputKind::Host ? "host_input " : "parameter ")
            << vorn::support::quoted(input.name) << '\n'
            << type_text(input.value);
      line(1) << node << " [shape=invhouse, label=" << dot_quoted(label.str()) << decorated(input.value) << "];\n";
      // Records the input node as the value's producer, so later edges start from it.
      producers_[input.value.index()] = node;
    }
    write_operations();
    line(1) << "outputs [shape=house, label=\"outputs\"];\n";
    for (const MidValueId output : graph_.outputs) edge(output, "outputs");
    out_ << edges_.str() << decoration_.legend << "}\n";
  }

 private:
  struct Level {
    const MidOperationList* operations;
    std::size_t next = 0;
    const MidOperation* loop = nullptr;
  };

  // Indentation follows the nesting depth passed in.
  std::ostream& line(std::size_t depth) { return vorn::support::spaces(out_, vorn::support::indentation(depth)); }

  // `[16, 16] F16:row_major(Rows,4)`, or `?` for a number the value table lacks.
  std::string type_text(MidValueId value) const {
    // A number outside the value table prints `?` rather than reading out of range.
    if (value.index() >= graph_.values.size()) return "?";
    const TensorType& type = graph_.values[value.index()].tensor_type;
    std::ostringstream out;
    out << '[' << vorn::support::list(type.shape.dimensions) << "] ";
    print(out, type.format);
    return out.str();
  }

  // The caller's attributes for what draws `value`; empty without a decoration.
  std::string decorated(MidValueId value) const {
    return decoration_.value_attributes ? decoration_.value_attributes(value) : std::string();
  }

  void edge(MidValueId value, const std::string& to, std::string_view attributes = {}) {
    const std::string extra = joined(attributes, decorated(value));
    // A value with more than kMostDrawnUses uses is handed to reference with a fresh number
    // instead of an arrow from its producer.
    if (uses_[value.index()] > kMostDrawnUses) {
      reference(edges_, references_++, joined('$', value.index(), ' ', type_text(value)), to, extra);
      return;
    }
    auto found = producers_.find(value.index());
    // A value with no recorded producer gets a point node, created once and reused for its later
    // edges.
    if (found == producers_.end()) {
      const std::string node = joined("value", value.index());
      edges_ << "  " << node << " [shape=point];\n";
      found = producers_.emplace(value.index(), node).first;
    }
    edges_ << "  " << found->second << " -> " << to
           << " [label=" << dot_quoted(joined('$', value.index(), ' ', type_text(value))) << extra << "];\n";
  }

  // Counts uses by outputs, operands, loop yields and sequence entries across every nesting level.
  // Only the totals matter, so the stack order is free.
  void count_uses() {
    for (const MidValueId output : graph_.outputs) ++uses_[output.index()];
    std::vector<const MidOperationList*> pending{&graph_.operations};
    while (!pending.empty()) {
      const MidOperationList& operations = *pending.back();
      pending.pop_back();
      for (const MidOperation& operation : operations) {
        for (const MidValueId input : operation.inputs) ++uses_[input.index()];
        const auto* repeat = std::get_if<MidRepeat>(&operation.kind.alternative);
        if (repeat == nullptr) continue;
        for (const MidValueId yield : repeat->body->yields) ++uses_[yield.index()];
        for (const auto& sequence : repeat->iterated_inputs) {
          for (const MidValueId value : sequence) ++uses_[value.index()];
        }
        pending.push_back(&repeat->body->operations);
      }
    }
  }

  void write_operations() {
    std::vector<Level> nest{Level{&graph_.operations}};
    while (!nest.empty()) {
      // Depth is the nest's size, so top-level operations indent 1 and a top-level loop's body
      // indents 2.
      const std::size_t depth = nest.size();
      Level& level = nest.back();
      if (level.next == level.operations->size()) {
        const MidOperation* loop = level.loop;
        // A finished body is popped before its loop is closed. close_loop then writes the yield
        // node at the body's depth and closes the cluster one level out.
        nest.pop_back();
        if (loop != nullptr) close_loop(depth, *loop);
        continue;
      }
      const MidOperation& operation = (*level.operations)[level.next++];
      // Loops get a node name too, which their cluster and sequence nodes are built from.
      const std::string node = joined("k", nodes_++);
      if (const auto* repeat = std::get_if<MidRepeat>(&operation.kind.alternative)) {
        open_loop(depth, node, operation, *repeat);
        // Pushed after open_loop writes the cluster header, so the body's nodes land inside the
        // cluster.
        nest.push_back(Level{&repeat->body->operations, 0, &operation});
        continue;
      }
      std::ostringstream label;
      if (operation.source) label << '@' << operation.source->number() << ' ';
      detail::write_kind(label, operation.kind);
      if (!operation.results.empty()) label << '\n' << type_text(operation.results.front());
      label << "\ncost " << operation.estimated_cost;
      // Any operation that is not a kernel is a conversion and is drawn filled in orange.
      const bool conversion = !std::holds_alternative<MidKernel>(operation.kind.alternative);
      line(depth) << node << " [label=" << dot_quoted(label.str())
                  << (conversion ? ", style=\"rounded,filled\", fillcolor=\"#ffb347\", color=\"#c05000\"" : "")
                  << (operation.results.empty() ? std::string() : decorated(operation.results.front())) << "];\n";
      for (const MidValueId input : operation.inputs) edge(input, node);
      for (const MidValueId result : operation.results) producers_[result.index()] = node;
    }
  }

  // Sequence nodes are written before the cluster opens, so they sit outside it.
  void open_loop(std::size_t depth, const std::string& node, const MidOperation& operation, const MidRepeat& repeat) {
    const MidRegion& body = *repeat.body;
    std::vector<std::string> sequence_nodes;
    for (std::size_t i = 0; i < repeat.iterated_inputs.size(); ++i) {
      const std::string sequence = joined(node, "_seq", i);
      sequence_nodes.push_back(sequence);
      line(depth) << sequence << " [shape=folder, label=\"sequence " << i << "\"];\n";
      for (const MidValueId value : repeat.iterated_inputs[i]) edge(value, sequence, ", style=dotted");
    }
    std::ostringstream label;
    if (operation.source) label << '@' << operation.source->number() << ' ';
    label << "Repeat x" << repeat.count << "  cost " << operation.estimated_cost << " (" << body.estimated_cost
          << " per iteration)";
    line(depth) << "subgraph cluster_" << node << " {\n";
    line(depth + 1) << "label=" << dot_quoted(label.str())
                    << "; style=\"rounded,dashed\"; color=\"#3060a0\"; fontname=\"Helvetica\";\n";
    const std::size_t carried = repeat.carried_inputs;
    const std::size_t invariant = repeat.invariant_inputs;
    for (std::size_t i = 0; i < body.arguments.size(); ++i) {
      const MidValueId argument = body.arguments[i];
      const std::string argument_node = joined("arg", argument.index());
      // Roles follow position: with 2 carried and 1 invariant, arguments 0 and 1 are carried, 2 is
      // invariant, and 3 onward are iterated.
      const std::string role = i < carried ? "carried" : i < carried + invariant ? "invariant" : "iterated";
      line(depth + 1) << argument_node << " [shape=ellipse, style=filled, fillcolor=\""
                      << (i < carried               ? "#dde8f8"
                          : i < carried + invariant ? "#eeeeee"
                                                    : "#e8f4dd")
                      << "\", label=" << dot_quoted(joined(role, " $", argument.index(), '\n', type_text(argument)))
                      << decorated(argument) << "];\n";
      if (i < carried + invariant) {
        // The bound checks here and below skip the edge when a loop's lists disagree, rather than
        // reading out of range.
        if (i < operation.inputs.size()) edge(operation.inputs[i], argument_node);
      } else if (i - carried - invariant < sequence_nodes.size()) {
        edges_ << "  " << sequence_nodes[i - carried - invariant] << " -> " << argument_node << " [label=\"each\"];\n";
      }
      producers_[argument.index()] = argument_node;
    }
    // Pushed here and popped in close_loop, which pairs each cluster with its yield node.
    loop_nodes_.push_back(node);
  }

  void close_loop(std::size_t depth, const MidOperation& operation) {
    const auto& repeat = std::get<MidRepeat>(operation.kind.alternative);
    const MidRegion& body = *repeat.body;
    const std::string node = joined(loop_nodes_.back(), "_yield");
    loop_nodes_.pop_back();
    std::ostringstream label;
    label << "yield";
    if (!operation.results.empty()) {
      label << " -> "
            << vorn::support::list(operation.results, [](std::ostream& o, MidValueId v) { o << '$' << v.index(); });
    }
    line(depth) << node << " [shape=octagon, label=" << dot_quoted(label.str()) << "];\n";
    for (const MidValueId yield : body.yields) edge(yield, node);
    // Clamped to all three lists, so back edges from the yield to the carried arguments never
    // index past a list.
    const std::size_t back =
        std::min(body.yields.size(), std::min<std::size_t>(repeat.carried_inputs, body.arguments.size()));
    for (std::size_t i = 0; i < back; ++i) {
      // `constraint=false` keeps these back edges from affecting Graphviz's ranking.
      edges_ << "  " << node << " -> arg" << body.arguments[i].index()
             << " [style=dashed, constraint=false, color=\"#3060a0\", label=\"next\"];\n";
    }
    line(depth - 1) << "}\n";
    // The loop's results are drawn as produced by the yield node, so later uses point at it.
    for (const MidValueId result : operation.results) producers_[result.index()] = node;
  }

  std::ostream& out_;
  // Edges are written after every node, at the top level: an edge inside a cluster would pull the
  // nodes it names into that cluster.
  std::ostringstream edges_;
  const MidGraph& graph_;
  const DotDecoration& decoration_;
  std::unordered_map<std::uint32_t, std::string> producers_;
  // Filled by count_uses before any drawing.
  std::unordered_map<std::uint32_t, std::size_t> uses_;
  std::size_t references_ = 0;
  std::vector<std::string> loop_nodes_;
  // Numbers the k nodes in walk order.
  std::size_t nodes_ = 0;
};

}  // namespace

std::ostream& write_dot(std::ostream& out, const MidGraph& graph) { return write_dot(out, graph, DotDecoration{}); }

std::ostream& write_dot(std::ostream& out, const MidGraph& graph, const DotDecoration& decoration) {
  DotWriter(out, graph, decoration).write();
  return out;
}

// Writes without decoration into a string.
std::string to_dot(const MidGraph& graph) {
  std::ostringstream out;
  write_dot(out, graph);
  return out.str();
}

}  // namespace vorn_codegen::mid

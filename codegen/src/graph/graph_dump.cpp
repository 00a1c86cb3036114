// The readable multi-line dump of a whole graph. Values are written %n with their shapes,
// operations opN, sequences #n:
//
//   input %0 "x": Host [32, 64]
//   op0: %2 [32, 16] = Gemm(%0, %1)
//   op1: %6 [16, 16] = Repeat x2 (carried %0; invariant -; iterated #0)
//     body (%3 [16, 16], %4 [16, 16]):
//       op0: %5 [16, 16] = Gemm(%3, %4)
//       yield %5
//   outputs %2
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "verify_rules.hpp"
#include "vorn/codegen/graph/compute_graph.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::graph {

namespace {

using vorn::support::Indented;
using vorn::support::list;

void value(std::ostream& out, ValueId id) { out << '%' << id.number(); }
void sequence(std::ostream& out, ValueSequenceId id) { out << '#' << id.number(); }

void shape(std::ostream& out, const TensorShape& shape) { out << '[' << list(shape.dimensions) << ']'; }

// A list of identifiers, or "-" for none.
template <class Id, class Write>
void ids(std::ostream& out, std::span<const Id> items, Write write) {
  if (items.empty()) {
    out << '-';
  } else {
    out << list(items, write);
  }
}

void values(std::ostream& out, std::span<const ValueId> items) { ids(out, items, value); }

// Each value with its shape; a value the scope does not know is shown with "?".
void typed_values(std::ostream& out, std::span<const ValueId> items, const ShapeMap& shapes) {
  ids(out, items, [&](std::ostream& o, ValueId id) {
    value(o, id);
    o << ' ';
    if (const TensorShape* known = shapes.lookup(id)) {
      shape(o, *known);
    } else {
      o << '?';
    }
  });
}

// One operation's line; for a loop also its `body (...)` line. Returns the loop's body, whose
// operations the caller writes next, two levels deeper, then its yield line.
const Region* dump_operation(const Indented& printer, const Operation& operation, const ShapeMap& shapes) {
  std::ostream& out = printer.line();
  out << "op" << operation.id.number() << ": ";
  typed_values(out, operation.results, shapes);
  out << " = ";
  const auto* repeat = std::get_if<Repeat>(&operation.kind.alternative);
  if (repeat == nullptr) {
    out << operation.kind << '(' << list(operation.inputs, value) << ")\n";
    return nullptr;
  }
  // Split as the record says, but never past the list: a repeat appended through the general
  // operation need not be consistent.
  const detail::LoopOperands split = detail::split_operands(operation, *repeat);
  out << "Repeat x" << repeat->count << " (carried ";
  values(out, split.carried);
  out << "; invariant ";
  values(out, split.invariant);
  out << "; iterated ";
  ids(out, std::span<const ValueSequenceId>(repeat->iterated_inputs), sequence);
  out << ")\n";
  const Region& body = *repeat->body;
  printer.nested().line() << "body (";
  typed_values(out, body.arguments, body.value_shapes);
  out << "):\n";
  return &body;
}

// The operations of the graph and, nested in place, of every loop body: a work list of open
// bodies rather than recursion, so any depth takes the same native stack.
void dump_operations(std::ostream& out, const OperationList& operations, const ShapeMap& shapes) {
  struct Open {
    const OperationList* operations;
    const ShapeMap* shapes;
    const Region* body;  // the loop body these operations belong to; null at the top
    std::size_t next = 0;
  };
  std::vector<Open> open{{&operations, &shapes, nullptr}};
  while (!open.empty()) {
    const Indented printer(out, 2 * (open.size() - 1));
    Open& top = open.back();
    if (top.next == top.operations->size()) {
      if (top.body != nullptr) {
        printer.line() << "yield ";
        values(out, top.body->yields);
        out << '\n';
      }
      open.pop_back();
      continue;
    }
    const Operation& operation = (*top.operations)[top.next++];
    if (const Region* body = dump_operation(printer, operation, *top.shapes)) {
      open.push_back({&body->operations, &body->value_shapes, body});
    }
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ComputeGraph& graph) {
  for (const GraphInput& input : graph.inputs()) {
    out << "input ";
    value(out, input.value);
    out << ' ' << vorn::support::quoted(input.name) << ": " << input.kind << ' ';
    shape(out, input.shape);
    out << '\n';
  }
  for (const ValueSequence& entry : graph.sequences()) {
    out << "sequence ";
    sequence(out, entry.id);
    out << ' ' << vorn::support::quoted(entry.name) << " = ";
    values(out, entry.values);
    out << '\n';
  }
  dump_operations(out, graph.operations(), graph.value_shapes());
  out << "outputs ";
  values(out, graph.outputs());
  return out << '\n';
}

std::string to_string(const ComputeGraph& graph) { return vorn::support::to_string_via_stream(graph); }

}  // namespace vorn_codegen::graph

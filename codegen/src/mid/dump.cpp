#include "vorn/codegen/mid/dump.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "format_text.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::mid {
namespace {

using vorn::support::Indented;
using vorn::support::list;

void name(std::ostream& out, MidValueId id) { out << '%' << id.index(); }

void names(std::ostream& out, std::span<const MidValueId> ids) { out << list(ids, name); }

// A kind as the dump writes it: a loop by its record and iterated elements, its body below it.
void write_kind(std::ostream& out, const MidOperationKind& kind) {
  using K = MidOperationKind;
  std::visit(vorn::support::overloaded{
                 [&](const K::Kernel& kernel) { out << kernel; },
                 [&](const K::CastPrecision& cast) { out << "CastPrecision " << cast.from << " -> " << cast.to; },
                 [&](const K::Rearrange& move) {
                   out << "Rearrange ";
                   detail::write_layout_call(out, move.from) << " -> ";
                   detail::write_layout_call(out, move.to);
                 },
                 [&](const K::Repeat& loop) {
                   out << "Repeat { count: " << loop.count << ", carried_inputs: " << loop.carried_inputs
                       << ", invariant_inputs: " << loop.invariant_inputs << " }";
                   for (const auto& sequence : loop.iterated_inputs) {
                     out << " iterating [";
                     names(out, sequence);
                     out << ']';
                   }
                 },
             },
             kind.alternative);
}

// One operation's line; for a loop also its `body (...)` line. Returns the loop's body, whose
// operations the caller writes next, two levels deeper, then its yield line.
const MidRegion* write_operation(const Indented& printer, const MidOperation& operation) {
  std::ostream& out = printer.line();
  if (!operation.results.empty()) {
    names(out, operation.results);
    out << " = ";
  }
  write_kind(out, operation.kind);
  out << " (";
  names(out, operation.inputs);
  out << ")  cost " << operation.estimated_cost;
  if (operation.source) out << "  for " << *operation.source;
  out << '\n';
  const auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative);
  if (loop == nullptr) return nullptr;
  const MidRegion& body = *loop->body;
  printer.nested().line() << "body (";
  names(out, body.arguments);
  out << ")  cost " << body.estimated_cost << '\n';
  return &body;
}

// The operations at `depth` and, nested in place, of every loop body: a work list of open bodies
// rather than recursion, so any depth takes the same native stack.
void write_operations(std::ostream& out, std::size_t depth, const MidOperationList& operations) {
  struct Open {
    const MidOperationList* operations;
    const MidRegion* body;  // the loop body these operations belong to; null at the top
    std::size_t next = 0;
  };
  std::vector<Open> open{{&operations, nullptr}};
  while (!open.empty()) {
    const std::size_t at = depth + 2 * (open.size() - 1);
    Open& top = open.back();
    if (top.next == top.operations->size()) {
      if (top.body != nullptr) {
        // A body's own lines sit one level above its operations.
        Indented(out, at - 1).line() << "yield (";
        names(out, top.body->yields);
        out << ")\n";
      }
      open.pop_back();
      continue;
    }
    if (const MidRegion* body = write_operation(Indented(out, at), (*top.operations)[top.next++])) {
      open.push_back({&body->operations, body});
    }
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const MidKernel& kernel) {
  using K = MidKernel;
  std::visit(vorn::support::overloaded{
                 [&](const K::Gemm& gemm) {
                   out << "Gemm { multiply: " << gemm.multiply << ", accumulate: " << gemm.accumulate << " }";
                 },
                 [&](const K::Gelu&) { out << "Gelu"; },
                 [&](const K::Add&) { out << "Add"; },
                 [&](const K::FlashAttention& attention) {
                   out << "FlashAttention { accumulate: " << attention.accumulate << " }";
                 },
             },
             kernel.alternative);
  return out;
}

std::ostream& operator<<(std::ostream& out, const MidGraph& graph) {
  out << "MidGraph (estimated cost " << graph.estimated_cost << ")\ninputs:";
  if (!graph.inputs.empty()) {
    out << ' ' << list(graph.inputs, [](std::ostream& o, const MidInput& input) {
      o << vorn::support::quoted(input.name) << ' ' << input.kind << ' ';
      name(o, input.value);
    });
  }
  out << "\nvalues:\n";
  const Indented values(out, 1);
  for (const MidValue& value : graph.values) {
    name(values.line(), value.id);
    out << ' ' << value.tensor_type << " of " << value.origin << '\n';
  }
  out << "operations:\n";
  write_operations(out, 1, graph.operations);
  out << "outputs: ";
  names(out, graph.outputs);
  return out << '\n';
}

std::string to_string(const MidKernel& kernel) { return vorn::support::to_string_via_stream(kernel); }
std::string to_string(const MidGraph& graph) { return vorn::support::to_string_via_stream(graph); }

}  // namespace vorn_codegen::mid

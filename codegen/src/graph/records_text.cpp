// One-line diagnostic text forms of the graph's records. A repeat's body is streamed in place,
// so a loop nested n deep is written once, not copied n times, and nested bodies are walked from
// a work list, so no depth exhausts the native stack.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "vorn/codegen/graph/records.hpp"
#include "vorn/codegen/graph/region_builder.hpp"
#include "vorn/support/text.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::graph {

using vorn::support::list;
using vorn::support::to_string_via_stream;

namespace {

// The text of a loop record up to its body.
void write_repeat_head(std::ostream& out, const Repeat& repeat) {
  out << "Repeat { count: " << repeat.count << ", carried_inputs: " << repeat.carried_inputs
      << ", invariant_inputs: " << repeat.invariant_inputs << ", iterated_inputs: [" << list(repeat.iterated_inputs)
      << "], body: ";
}

// The text of an operation up to its kind.
void write_operation_head(std::ostream& out, const Operation& operation) {
  out << "Operation { id: " << operation.id << ", inputs: [" << list(operation.inputs) << "], results: ["
      << list(operation.results) << "], kind: ";
}

// A region with every loop body nested in it written in place, from a work list of open regions
// rather than by recursion, so that any depth takes the same native stack.
void write_region(std::ostream& out, const Region& outermost) {
  struct Open {
    const Region* region;
    std::size_t next = 0;
  };
  std::vector<Open> open;
  const auto enter = [&](const Region& region) {
    out << "Region { arguments: [" << list(region.arguments) << "], operations: [";
    open.push_back({&region});
  };
  enter(outermost);
  while (!open.empty()) {
    Open& top = open.back();
    const Region& region = *top.region;
    if (top.next == region.operations.size()) {
      const auto entry = [](std::ostream& o, const ShapeMap::value_type& e) { o << e.first << ": " << e.second; };
      out << "], yields: [" << list(region.yields) << "], value_shapes: {" << list(region.value_shapes, entry) << "} }";
      open.pop_back();
      // A nested region is a loop's body: close the loop record, its kind and its operation.
      if (!open.empty()) out << " }) }";
      continue;
    }
    if (top.next != 0) out << ", ";
    const Operation& operation = region.operations[top.next++];
    write_operation_head(out, operation);
    if (const auto* repeat = std::get_if<Repeat>(&operation.kind.alternative)) {
      out << "Repeat(";
      write_repeat_head(out, *repeat);
      enter(*repeat->body);
    } else {
      out << operation.kind << " }";
    }
  }
}

}  // namespace

// Each form below writes its own fields and hands any body to write_region, so none of them
// recurses once per level.
std::ostream& operator<<(std::ostream& out, const Repeat& repeat) {
  write_repeat_head(out, repeat);
  write_region(out, *repeat.body);
  return out << " }";
}

std::ostream& operator<<(std::ostream& out, const OperationKind& kind) {
  using K = OperationKind;
  std::visit(vorn::support::overloaded{
                 [&](const K::Gemm&) { out << "Gemm"; },
                 [&](const K::Gelu&) { out << "Gelu"; },
                 [&](const K::Add&) { out << "Add"; },
                 [&](const K::FlashAttention&) { out << "FlashAttention"; },
                 [&](const K::Repeat& repeat) { out << "Repeat(" << repeat << ')'; },
             },
             kind.alternative);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Operation& operation) {
  write_operation_head(out, operation);
  return out << operation.kind << " }";
}

std::ostream& operator<<(std::ostream& out, const Region& region) {
  write_region(out, region);
  return out;
}

std::ostream& operator<<(std::ostream& out, const GraphInput& input) {
  return out << "GraphInput { name: " << vorn::support::quoted(input.name) << ", kind: " << input.kind
             << ", value: " << input.value << ", shape: " << input.shape << " }";
}

std::ostream& operator<<(std::ostream& out, const ValueSequence& sequence) {
  return out << "ValueSequence { id: " << sequence.id << ", name: " << vorn::support::quoted(sequence.name)
             << ", values: [" << list(sequence.values) << "] }";
}

std::ostream& operator<<(std::ostream& out, const RepeatArguments& arguments) {
  return out << "RepeatArguments { carried: [" << list(arguments.carried) << "], invariants: ["
             << list(arguments.invariants) << "], iterated: [" << list(arguments.iterated) << "] }";
}

std::string to_string(const Repeat& repeat) { return to_string_via_stream(repeat); }
std::string to_string(const OperationKind& kind) { return to_string_via_stream(kind); }
std::string to_string(const Operation& operation) { return to_string_via_stream(operation); }
std::string to_string(const Region& region) { return to_string_via_stream(region); }
std::string to_string(const GraphInput& input) { return to_string_via_stream(input); }
std::string to_string(const ValueSequence& sequence) { return to_string_via_stream(sequence); }
std::string to_string(const RepeatArguments& arguments) { return to_string_via_stream(arguments); }

}  // namespace vorn_codegen::graph

// One-line diagnostic text forms of the graph's records. A repeat's body is streamed in place,
// so a loop nested n deep is written once, not copied n times.
#include <string>
#include <variant>

#include "vorn/codegen/graph/records.hpp"
#include "vorn/codegen/graph/region_builder.hpp"
#include "vorn/support/text.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::graph {

using vorn::support::list;
using vorn::support::to_string_via_stream;

std::ostream& operator<<(std::ostream& out, const Repeat& repeat) {
  return out << "Repeat { count: " << repeat.count << ", carried_inputs: " << repeat.carried_inputs
             << ", invariant_inputs: " << repeat.invariant_inputs << ", iterated_inputs: ["
             << list(repeat.iterated_inputs) << "], body: " << *repeat.body << " }";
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
  return out << "Operation { id: " << operation.id << ", inputs: [" << list(operation.inputs) << "], results: ["
             << list(operation.results) << "], kind: " << operation.kind << " }";
}

std::ostream& operator<<(std::ostream& out, const Region& region) {
  const auto entry = [](std::ostream& o, const ShapeMap::value_type& e) { o << e.first << ": " << e.second; };
  return out << "Region { arguments: [" << list(region.arguments) << "], operations: [" << list(region.operations)
             << "], yields: [" << list(region.yields) << "], value_shapes: {" << list(region.value_shapes, entry)
             << "} }";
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

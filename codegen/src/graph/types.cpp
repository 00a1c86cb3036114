#include "vorn/codegen/graph/types.hpp"

#include <limits>
#include <string>

#include "vorn/support/text.hpp"

namespace vorn_codegen::graph {

using vorn::support::to_string_via_stream;

std::uint64_t TensorShape::elements() const noexcept {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t product = 1;
  for (const std::uint32_t extent : dimensions) {
    if (extent == 0) return 0;
    product = product > kMax / extent ? kMax : product * extent;
  }
  return product;
}

std::ostream& operator<<(std::ostream& out, ValueId id) { return out << "ValueId(" << id.number() << ')'; }
std::ostream& operator<<(std::ostream& out, OperationId id) { return out << "OperationId(" << id.number() << ')'; }
std::ostream& operator<<(std::ostream& out, ValueSequenceId id) {
  return out << "ValueSequenceId(" << id.number() << ')';
}

std::ostream& operator<<(std::ostream& out, const TensorShape& shape) {
  return out << "TensorShape([" << vorn::support::list(shape.dimensions) << "])";
}

std::ostream& operator<<(std::ostream& out, GraphInputKind kind) {
  return out << (kind == GraphInputKind::Host ? "Host" : "Parameter");
}

std::ostream& operator<<(std::ostream& out, const GraphError& error) {
  using E = GraphError;
  std::visit(vorn::support::overloaded{
                 [&](const E::EmptyName&) { out << "EmptyName"; },
                 [&](const E::UnknownValue& e) { out << "UnknownValue(" << e.value << ')'; },
                 [&](const E::UnknownSequence& e) { out << "UnknownSequence(" << e.sequence << ')'; },
                 [&](const E::EmptyRepeat&) { out << "EmptyRepeat"; },
                 [&](const E::ShortSequence& e) {
                   out << "ShortSequence { sequence: " << e.sequence << ", available: " << e.available
                       << ", required: " << e.required << " }";
                 },
                 [&](const E::YieldArity& e) {
                   out << "YieldArity { expected: " << e.expected << ", actual: " << e.actual << " }";
                 },
                 [&](const E::InvalidShape& e) { out << "InvalidShape(" << vorn::support::quoted(e.message) << ')'; },
                 [&](const E::SequenceShape& e) { out << "SequenceShape { entry: " << e.entry << " }"; },
                 [&](const E::YieldShape& e) { out << "YieldShape { index: " << e.index << " }"; },
             },
             error.alternative);
  return out;
}

std::string to_string(ValueId id) { return to_string_via_stream(id); }
std::string to_string(OperationId id) { return to_string_via_stream(id); }
std::string to_string(ValueSequenceId id) { return to_string_via_stream(id); }
std::string to_string(const TensorShape& shape) { return to_string_via_stream(shape); }
std::string to_string(GraphInputKind kind) { return to_string_via_stream(kind); }
std::string to_string(const GraphError& error) { return to_string_via_stream(error); }

}  // namespace vorn_codegen::graph

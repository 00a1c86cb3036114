/*
 * Appends operations to a scope made of an operation list, a set of defined values, a shape map
 * and two counters. Both public entry points first reject an input the scope does not define, then
 * call append_validated, which does every allocating step before committing. As a result, a
 * failure or throw leaves the scope's counters and lists as they were.
 */
#include "scope.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

#include "shape_inference.hpp"

namespace vorn_codegen::graph::detail {

// Checks in input order: for inputs %1, %9, %12 with only %9 unknown, the result names %9.
std::optional<GraphError::UnknownValue> first_undefined(const ValueSet& values, std::span<const ValueId> inputs) {
  for (const ValueId input : inputs) {
    if (!values.contains(input)) return GraphError::UnknownValue{input};
  }
  return std::nullopt;
}

void require_numbers(std::uint32_t counter, std::size_t count) {
  constexpr std::uint32_t kLimit = std::numeric_limits<std::uint32_t>::max();
  // Written as a subtraction so the check itself cannot wrap: counter max−1 with count 2 gives 2 >
  // 1 and throws.
  if (count > kLimit - counter) throw std::length_error("vorn graph: identifier numbers exhausted");
}

const Operation& append_validated(const Scope& scope, OperationKind kind, std::span<const ValueId> inputs,
                                  std::span<TensorShape> result_shapes) {
  require_numbers(scope.next_operation, 1);
  require_numbers(scope.next_value, result_shapes.size());

  // Results are numbered from next_value, so an operation with two results at counter 5 yields %5
  // and %6.
  const OperationId id(scope.next_operation);
  ValueList results;
  results.reserve(result_shapes.size());
  for (std::size_t i = 0; i < result_shapes.size(); ++i) {
    results.emplace_back(scope.next_value + static_cast<std::uint32_t>(i));
  }
  Operation operation{id, ValueList(inputs), std::move(results), std::move(kind)};
  const ValueList& numbers = operation.results;
  // Reserving first moves any allocation failure ahead of the counter updates and inserts.
  scope.operations.reserve_more(1);
  scope.values.reserve_more(numbers.size());
  // All or nothing, and the last step that can throw.
  scope.shapes.append(ValueId(scope.next_value), result_shapes);

  // Nothing below allocates or throws.
  scope.next_operation += 1;
  scope.next_value += static_cast<std::uint32_t>(numbers.size());
  for (const ValueId number : numbers) scope.values.insert(number);
  scope.operations.push_back(std::move(operation));
  return scope.operations.back();
}

std::expected<std::vector<ValueId>, GraphError> append_operation(const Scope& scope, OperationKind kind,
                                                                 std::span<const ValueId> inputs,
                                                                 std::vector<TensorShape> result_shapes) {
  // An unknown input returns an error before anything is reserved or numbered.
  if (auto undefined = first_undefined(scope.values, inputs)) return std::unexpected<GraphError>(*undefined);
  return std::vector<ValueId>(append_validated(scope, std::move(kind), inputs, result_shapes).results);
}

std::expected<ValueId, GraphError> append_inferred(const Scope& scope, const OperationKind& kind,
                                                   std::span<const ValueId> inputs) {
  if (auto undefined = first_undefined(scope.values, inputs)) return std::unexpected<GraphError>(*undefined);
  auto shape = infer_shape(kind, inputs, scope.shapes);
  // A shape-inference failure is passed on unchanged, and nothing is appended.
  if (!shape) return std::unexpected(std::move(shape).error());
  // Inferred operations have exactly one result, so the span covers the single shape.
  return append_validated(scope, kind, inputs, std::span(&*shape, 1)).results.front();
}

}  // namespace vorn_codegen::graph::detail

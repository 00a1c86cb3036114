// Random graphs built by hand through the general `operation`: loops nested up to three deep,
// operations and records mostly sound and now and then broken in one place, so that both verdicts
// of the graph verifier stay common. Each graph has the inputs "a" [4, 4], "b" [4] and "c" [4, 4],
// the sequence "s" of a and c, a few random operations and outputs.
//
// The choices come from a Source with `std::uint32_t below(std::uint32_t bound)` (a number in
// [0, bound)): MersenneSource for seeded tests, a byte reader for fuzzing.
#pragma once

#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vorn/codegen/graph.hpp"

namespace vorn::testing {

namespace graph = vorn_codegen::graph;
using graph::ComputeGraph;
using graph::OperationKind;
using graph::TensorShape;
using graph::ValueId;

struct MersenneSource {
  explicit MersenneSource(std::uint32_t seed) : random(seed) {}
  std::uint32_t below(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
  }
  std::mt19937 random;
};

inline const TensorShape kMatrix{4, 4};
inline const TensorShape kRow{4};

// The values of one scope under construction and their shapes: the top level, or one body.
struct Scope {
  std::vector<ValueId> values;
  graph::ShapeMap shapes;
};

template <class Source>
class RandomHandBuilt {
 public:
  explicit RandomHandBuilt(Source source) : source_(std::move(source)) {}

  // Builds one graph: inputs "a" [4, 4], "b" [4], "c" [4, 4], the sequence "s" of a and c, then a
  // few random operations and outputs.
  ComputeGraph graph() {
    ComputeGraph graph;
    Scope top;
    for (const auto& [name, shape] : {std::pair{"a", kMatrix}, {"b", kRow}, {"c", kMatrix}}) {
      const ValueId input = *graph.host_input(name, shape.dimensions);
      top.values.push_back(input);
      top.shapes.insert(input, shape);
    }
    if (!graph.value_sequence("s", {top.values[0], top.values[2]})) throw std::logic_error("sequence rejected");
    for (std::uint32_t n = 1 + below(6); n > 0; --n) {
      auto [kind, operands, results] = operation(top, 0);
      auto added = graph.operation(kind, operands, results);
      if (!added) continue;  // an operand the top level does not hold
      for (std::size_t i = 0; i < added->size(); ++i) {
        top.values.push_back((*added)[i]);
        top.shapes.insert((*added)[i], results[i]);
      }
    }
    std::vector<ValueId> outputs;
    for (std::uint32_t n = below(3); n > 0; --n) {
      outputs.push_back(top.values[below(static_cast<std::uint32_t>(top.values.size()))]);
    }
    if (!graph.set_outputs(outputs)) throw std::logic_error("outputs rejected");
    return graph;
  }

 private:
  struct Draft {
    OperationKind kind;
    std::vector<ValueId> operands;
    std::vector<TensorShape> results;
  };

  std::uint32_t below(std::uint32_t bound) { return source_.below(bound); }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
  // Breaks the current draft in one place, now and then.
  bool breaks() { return chance(4); }

  // A value of the scope, of shape `wanted` where the scope has one, often the latest (so that
  // what an operation just defined, a stray extra result included, gets used); now and then any
  // number.
  ValueId pick(const Scope& scope, const TensorShape* wanted = nullptr) {
    if (scope.values.empty() || breaks()) return ValueId{below(8)};  // maybe not in this scope
    if (chance(40) && (wanted == nullptr || shape(scope, scope.values.back()) == *wanted)) return scope.values.back();
    std::vector<ValueId> candidates;
    for (const ValueId value : scope.values) {
      if (wanted == nullptr || shape(scope, value) == *wanted) candidates.push_back(value);
    }
    if (candidates.empty()) candidates = scope.values;
    return candidates[below(static_cast<std::uint32_t>(candidates.size()))];
  }
  static const TensorShape& shape(const Scope& scope, ValueId value) {
    const TensorShape* known = scope.shapes.lookup(value);
    return known == nullptr ? kRow : *known;
  }

  // A kernel or a loop (the latter while nesting allows), with the result shapes it should have.
  Draft operation(Scope& scope, std::uint32_t depth) {
    const std::uint32_t choice = below(depth < 3 ? 5 : 4);
    if (choice == 4) return loop(scope, depth);
    const std::uint32_t arity = choice == 0 ? 1 : choice == 3 ? 3 : 2;
    std::vector<ValueId> operands;
    bool matrices = true;
    bool row_only = true;
    // Products and attention take matrices; mostly they are given some.
    const TensorShape* wanted = choice >= 2 && chance(85) ? &kMatrix : nullptr;
    for (std::uint32_t i = 0; i < arity; ++i) {
      operands.push_back(pick(scope, wanted));
      matrices = matrices && shape(scope, operands.back()) == kMatrix;
      row_only = row_only && shape(scope, operands.back()) == kRow;
    }
    const OperationKind kinds[] = {OperationKind::Gelu{}, OperationKind::Add{}, OperationKind::Gemm{},
                                   OperationKind::FlashAttention{}};
    // Gelu keeps its operand's shape, Add broadcasts [4] to [4, 4], the others take matrices.
    TensorShape result = choice <= 1 && row_only ? kRow : kMatrix;
    if (breaks()) result = TensorShape{5};
    std::vector<TensorShape> results{result};
    if (breaks()) results.push_back(kMatrix);
    if (breaks()) results.clear();
    if (breaks()) operands.clear();
    return {kinds[choice], std::move(operands), std::move(results)};
  }

  Draft loop(Scope& scope, std::uint32_t depth) {
    std::vector<ValueId> operands;
    const std::uint32_t carried = below(3);
    const std::uint32_t invariant = below(2);
    for (std::uint32_t i = 0; i < carried + invariant; ++i) operands.push_back(pick(scope));
    std::vector<graph::ValueSequenceId> iterated;
    // Sequences hold top-level values: only a top-level loop can iterate one soundly.
    if (chance(depth == 0 ? 40 : 5)) iterated.emplace_back(breaks() ? 1u : 0u);

    graph::Region region;
    Scope body;
    const auto argument = [&](const TensorShape& argument_shape) {
      const ValueId value = fresh();
      region.arguments.push_back(value);
      body.values.push_back(value);
      body.shapes.insert(value, argument_shape);
    };
    for (const ValueId operand : operands) argument(shape(scope, operand));
    for (std::size_t i = 0; i < iterated.size(); ++i) argument(kMatrix);
    if (breaks()) argument(kMatrix);

    for (std::uint32_t n = below(3); n > 0; --n) {
      auto [kind, inputs, results] = operation(body, depth + 1);
      graph::Operation built{graph::OperationId{below(100)}, std::move(inputs), {}, std::move(kind)};
      for (const TensorShape& result : results) {
        built.results.push_back(fresh());
        body.values.push_back(built.results.back());
        if (!breaks()) body.shapes.insert(built.results.back(), result);
      }
      region.operations.push_back(std::move(built));
    }
    // Each carried value comes back as the latest body value of its shape.
    for (std::uint32_t i = 0; i < carried; ++i) {
      const TensorShape& wanted = shape(body, region.arguments[i]);
      ValueId yield = region.arguments[i];
      for (const ValueId value : body.values) {
        if (body.shapes.contains(value) && shape(body, value) == wanted) yield = value;
      }
      region.yields.push_back(breaks() ? pick(scope) : yield);
    }
    if (breaks()) region.yields.push_back(region.arguments.empty() ? fresh() : region.arguments.front());
    if (breaks()) body.shapes.insert(fresh(), kMatrix);
    region.value_shapes = body.shapes;

    std::vector<TensorShape> results;
    for (std::uint32_t i = 0; i < carried; ++i) results.push_back(shape(scope, operands[i]));
    const std::uint32_t count = breaks() ? 0 : 1 + below(2);
    const std::size_t recorded_carried = breaks() ? carried + 1 : carried;
    return {graph::Repeat{count, recorded_carried, invariant, std::move(iterated), std::move(region)},
            std::move(operands), std::move(results)};
  }

  // Body values are numbered apart from the graph's, as a hand-built body may.
  ValueId fresh() { return ValueId{next_body_value_++}; }

  Source source_;
  std::uint32_t next_body_value_ = 1000;
};

}  // namespace vorn::testing

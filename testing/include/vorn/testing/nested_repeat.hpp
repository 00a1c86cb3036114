// Loops nested as deep as a caller likes, built by hand through the general `operation` call: a
// repeat record whose body holds a repeat whose body holds a repeat, each level carrying one
// [2, 2] value. The tests of every walk over nested regions use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "vorn/codegen/graph.hpp"

namespace vorn::testing {

// `depth` levels in all, the graph's own loop being level 1; the loop at level k > 1 has the
// operation identifier k. Built from the innermost level out, by moves, so building is flat.
inline vorn_codegen::graph::Repeat nested_repeat(std::size_t depth, std::uint32_t innermost_count = 1) {
  using namespace vorn_codegen::graph;
  const auto level = [](std::uint32_t count, Region body) {
    return Repeat{count, 1, 0, {}, vorn::support::Box<Region>(std::move(body))};
  };
  const auto body_around = [](std::optional<Repeat> inner, std::size_t inner_level) {
    Region body;
    body.arguments = {ValueId{0}};
    body.value_shapes.insert(ValueId{0}, TensorShape{{2, 2}});
    if (inner) {
      body.operations.push_back(Operation{
          OperationId{static_cast<std::uint32_t>(inner_level)}, {ValueId{0}}, {ValueId{1}}, std::move(*inner)});
      body.value_shapes.insert(ValueId{1}, TensorShape{{2, 2}});
    }
    body.yields = {ValueId{inner ? 1u : 0u}};
    return body;
  };
  Repeat repeat = level(innermost_count, body_around(std::nullopt, 0));
  for (std::size_t inner_level = depth; inner_level > 1; --inner_level) {
    repeat = level(1, body_around(std::move(repeat), inner_level));
  }
  return repeat;
}

// A graph of one host input "x" [2, 2] and the loop `repeat` over it (operation 0, result %1).
inline vorn_codegen::graph::ComputeGraph graph_with(vorn_codegen::graph::Repeat repeat) {
  using namespace vorn_codegen::graph;
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {2, 2});
  if (!graph.operation(std::move(repeat), {x}, {TensorShape{{2, 2}}})) throw std::logic_error("the loop is rejected");
  return graph;
}

}  // namespace vorn::testing

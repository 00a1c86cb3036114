// Depth is input: a loop nested in a loop, as deep as a caller builds it through the general
// `operation` call, must not exhaust the native stack of any walk over the graph.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/codegen/graph.hpp"
#include "vorn/testing/expected.hpp"
#include "vorn/testing/small_stack.hpp"

namespace vorn_codegen::graph {
namespace {

using vorn::testing::IsOk;

// A repeat record whose body holds a repeat whose body holds a repeat, `depth` levels in all, each
// carrying one [2, 2] value. Built from the innermost level out, by moves.
Repeat nested_repeat(std::size_t depth, std::uint32_t innermost_count = 1) {
  const auto level = [](std::uint32_t count, Region body) {
    return Repeat{count, 1, 0, {}, vorn::support::Box<Region>(std::move(body))};
  };
  const auto body_around = [](std::optional<Repeat> inner) {
    Region body;
    body.arguments = {ValueId{0}};
    body.value_shapes.insert(ValueId{0}, TensorShape{{2, 2}});
    if (inner) {
      body.operations.push_back(Operation{OperationId{0}, {ValueId{0}}, {ValueId{1}}, std::move(*inner)});
      body.value_shapes.insert(ValueId{1}, TensorShape{{2, 2}});
    }
    body.yields = {ValueId{inner ? 1u : 0u}};
    return body;
  };
  Repeat repeat = level(innermost_count, body_around(std::nullopt));
  for (std::size_t i = 1; i < depth; ++i) repeat = level(1, body_around(std::move(repeat)));
  return repeat;
}

ComputeGraph graph_with(Repeat repeat) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {2, 2});
  EXPECT_THAT(graph.operation(std::move(repeat), {x}, {TensorShape{{2, 2}}}), IsOk());
  return graph;
}

// 100,000 levels on a 256 KiB stack: a walk that recursed per level would overflow within a few
// thousand. (The Box tests take a plain tree to a million levels.)
TEST(Depth, NestedRepeatsCopyCompareAndDestroyOnASmallStack) {
  vorn::testing::on_small_stack([] {
    constexpr std::size_t kDepth = 100'000;
    std::optional<ComputeGraph> graph(graph_with(nested_repeat(kDepth)));
    std::optional<ComputeGraph> copy(*graph);
    EXPECT_TRUE(*copy == *graph);
    const ComputeGraph different = graph_with(nested_repeat(kDepth, 2));  // differs at the bottom
    EXPECT_FALSE(different == *graph);
    graph.reset();
    copy.reset();
  });
}

}  // namespace
}  // namespace vorn_codegen::graph

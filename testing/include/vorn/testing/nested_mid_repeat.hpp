// A lowered graph of loops nested as deep as a test likes, made by hand (lowering stops at
// kMaxLoopDepth): one host input %0 "x" and a loop over it whose body holds a loop whose body
// holds a loop, each level carrying one [2, 2] F16 value. It verifies, so every walk over it
// reaches the innermost body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "vorn/codegen/mid.hpp"

namespace vorn::testing {

// `depth` levels in all, the graph's own loop being level 1. The loop at level k takes %(2k - 2)
// and gives %(2k - 1); its body's argument is %2k. Built from the innermost level out, by moves,
// so building is flat.
inline vorn_codegen::mid::MidGraph nested_mid_repeat(std::size_t depth, std::uint32_t innermost_count = 1) {
  using namespace vorn_codegen::mid;
  const auto id = [](std::size_t number) { return MidValueId{static_cast<std::uint32_t>(number)}; };
  std::optional<MidOperation> loop;
  for (std::size_t level = depth; level >= 1; --level) {
    MidRegion body;
    body.arguments = {id(2 * level)};
    if (loop) {
      body.operations.push_back(std::move(*loop));  // moved, not copied: building stays linear
      body.yields = {id(2 * level + 1)};
    } else {
      body.yields = {id(2 * level)};
    }
    const std::uint32_t count = level == depth ? innermost_count : 1;
    loop = MidOperation{vorn_codegen::graph::OperationId{static_cast<std::uint32_t>(level - 1)},
                        {id(2 * level - 2)},
                        {id(2 * level - 1)},
                        MidRepeat{count, 1, 0, {}, vorn::support::Box<MidRegion>(std::move(body))},
                        0};
  }
  MidGraph graph;
  graph.inputs = {MidInput{"x", vorn_codegen::graph::GraphInputKind::Host, id(0)}};
  const TensorType type{vorn_codegen::graph::TensorShape{{2, 2}},
                        TensorFormat{Precision::F16{}, row_major(Sharding::Rows, 4)}};
  for (std::size_t number = 0; number <= 2 * depth; ++number) {
    graph.values.push_back(MidValue{id(number), type, vorn_codegen::graph::ValueId{0}});
  }
  graph.operations.push_back(std::move(*loop));
  graph.outputs = {id(1)};
  return graph;
}

}  // namespace vorn::testing

// The small graphs the demonstrations lower, each with its lowering configuration; tests,
// benchmarks and the optimisation notes build them from here too, so all measure the same graphs.
//
//   typical_product    a 32x64 host input times a 64x16 parameter, both F16 in
//                      row_major(Rows, 4), tile count 4
//   demo_loop          a [16, 16] state multiplied in turn by two weights in a loop of count 2
//                      over their sequence; the second weight is stored in F32
//   transformer_block  one attention block: the [64, 128] input projected three times (query,
//                      key, value), attention, a residual add of the input, an activation, then a
//                      loop of count 4 over four [128, 128] layer weights, each layer a product
//                      plus an invariant [128] bias stored in F32
#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorn/codegen/graph.hpp"
#include "vorn/codegen/mid.hpp"

namespace vorn::samples {

namespace graph = vorn_codegen::graph;
namespace mid = vorn_codegen::mid;

struct Sample {
  graph::ComputeGraph graph;
  mid::LoweringConfig config;
};

namespace detail {

template <class T>
T must(std::expected<T, graph::GraphError> result) {
  if (!result) throw std::logic_error("sample graph rejected: " + to_string(result.error()));
  return *std::move(result);
}

inline void must(std::expected<void, graph::GraphError> result) {
  if (!result) throw std::logic_error("sample graph rejected: " + to_string(result.error()));
}

inline const mid::TensorFormat kF16Rows{mid::Precision::F16{}, mid::row_major(mid::Sharding::Rows, 4)};
inline const mid::TensorFormat kF32Rows{mid::Precision::F32{}, mid::row_major(mid::Sharding::Rows, 4)};

}  // namespace detail

inline Sample typical_product() {
  using detail::must;
  graph::ComputeGraph product;
  const graph::ValueId x = must(product.host_input("x", {32, 64}));
  const graph::ValueId w = must(product.parameter("w", {64, 16}));
  must(product.set_outputs({must(product.gemm(x, w))}));
  auto config = mid::LoweringConfig{4}.with_input(x, detail::kF16Rows).with_input(w, detail::kF16Rows);
  return {std::move(product), std::move(config)};
}

inline Sample demo_loop() {
  using detail::must;
  graph::ComputeGraph loop;
  const graph::ValueId state = must(loop.host_input("state", {16, 16}));
  const graph::ValueId first = must(loop.parameter("weight.0", {16, 16}));
  const graph::ValueId second = must(loop.parameter("weight.1", {16, 16}));
  const auto weights = must(loop.value_sequence("weights", {first, second}));
  const auto results = must(loop.repeat(2, {state}, {}, {weights},
                                        [](graph::RegionBuilder& body, const graph::RepeatArguments& arguments)
                                            -> std::expected<std::vector<graph::ValueId>, graph::GraphError> {
                                          const auto next = body.gemm(arguments.carried[0], arguments.iterated[0]);
                                          if (!next) return std::unexpected(next.error());
                                          return std::vector{*next};
                                        }));
  must(loop.set_outputs(results));
  auto config = mid::LoweringConfig{4}
                    .with_input(state, detail::kF16Rows)
                    .with_input(first, detail::kF16Rows)
                    .with_input(second, detail::kF32Rows);
  return {std::move(loop), std::move(config)};
}

inline Sample transformer_block() {
  using detail::must;
  graph::ComputeGraph block;
  mid::LoweringConfig config{4};
  const auto input = [&](bool host, const std::string& name, std::vector<std::uint32_t> shape,
                         const mid::TensorFormat& format) {
    const graph::ValueId value = must(host ? block.host_input(name, shape) : block.parameter(name, shape));
    config = std::move(config).with_input(value, format);
    return value;
  };
  const graph::ValueId x = input(true, "x", {64, 128}, detail::kF16Rows);
  const graph::ValueId wq = input(false, "wq", {128, 128}, detail::kF16Rows);
  const graph::ValueId wk = input(false, "wk", {128, 128}, detail::kF16Rows);
  const graph::ValueId wv = input(false, "wv", {128, 128}, detail::kF16Rows);
  const graph::ValueId bias = input(false, "bias", {128}, detail::kF32Rows);
  std::vector<graph::ValueId> layers;
  for (int i = 0; i < 4; ++i)
    layers.push_back(input(false, "layer." + std::to_string(i), {128, 128}, detail::kF16Rows));
  const auto sequence = must(block.value_sequence("layers", layers));

  const graph::ValueId q = must(block.gemm(x, wq));
  const graph::ValueId k = must(block.gemm(x, wk));
  const graph::ValueId v = must(block.gemm(x, wv));
  const graph::ValueId attended = must(block.flash_attention(q, k, v));
  const graph::ValueId residual = must(block.add(attended, x));
  const graph::ValueId activated = must(block.inferred_result(graph::OperationKind::Gelu{}, {residual}));
  const auto results = must(block.repeat(
      4, {activated}, {bias}, {sequence},
      [](graph::RegionBuilder& body,
         const graph::RepeatArguments& arguments) -> std::expected<std::vector<graph::ValueId>, graph::GraphError> {
        const auto product = body.gemm(arguments.carried[0], arguments.iterated[0]);
        if (!product) return std::unexpected(product.error());
        const auto biased = body.inferred_result(graph::OperationKind::Add{}, {*product, arguments.invariants[0]});
        if (!biased) return std::unexpected(biased.error());
        return std::vector{*biased};
      }));
  must(block.set_outputs(results));
  return {std::move(block), std::move(config)};
}

}  // namespace vorn::samples

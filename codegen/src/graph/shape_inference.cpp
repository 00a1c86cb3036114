/*
 * Infers the result shape of each operation kind except repeat from the shapes of its inputs, and
 * exposes right-aligned broadcasting of two extent lists. infer_shape dispatches on the kind's
 * variant to one function per kind. Each of those first looks up every operand it uses in the
 * ShapeMap through operands<N>, then checks ranks and matching extents, then builds the result.
 * broadcast_into is shared by every kind that broadcasts: it appends to any container with reserve
 * and push_back, so the inline extent lists and the public std::vector result both use it.
 */
#include "shape_inference.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <variant>

#include "vorn/support/inline_vector.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::graph::detail {
namespace {

using Extents = std::span<const std::uint32_t>;
// Extents as a shape holds them: inline up to rank 4, so inference allocates nothing for them.
using ExtentList = vorn::support::InlineVector<std::uint32_t, 4>;

// Wraps a message as an InvalidShape GraphError, in a form any std::expected<..., GraphError>
// return can take.
std::unexpected<GraphError> invalid_shape(std::string message) {
  return std::unexpected<GraphError>(GraphError::InvalidShape{std::move(message)});
}

// Appends the broadcast of `left` and `right` to `out`, or returns the error of the outermost
// clash (then `out` holds a partial result).
template <class Out>
std::optional<GraphError::InvalidShape> broadcast_into(Extents left, Extents right, Out& out) {
  // The shorter list is padded on the left with 1s. For example, left [2, 3, 4] and right [4] give
  // rank 3 and right_pad 2, so right is compared as [1, 1, 4] and the result is [2, 3, 4].
  const std::size_t rank = std::max(left.size(), right.size());
  const std::size_t left_pad = rank - left.size();
  const std::size_t right_pad = rank - right.size();
  // `out` may already hold entries (none in the callers here, but the reserve adds to its size),
  // so the reserve counts only what this call appends.
  out.reserve(out.size() + rank);
  for (std::size_t i = 0; i < rank; ++i) {
    const std::uint32_t l = i < left_pad ? 1 : left[i - left_pad];
    const std::uint32_t r = i < right_pad ? 1 : right[i - right_pad];
    // Two extents are compatible when they are equal or either is 1. 3 against 1 gives 3, while 3
    // against 4 fails. The loop runs outermost first, so the first clash it meets is the outermost
    // one.
    if (l != r && l != 1 && r != 1) {
      return GraphError::InvalidShape{"dimensions " + std::to_string(l) + " and " + std::to_string(r) +
                                      " cannot be broadcast"};
    }
    // When the extents differ, the max is the one that is not 1. When both are 1 it is 1.
    out.push_back(std::max(l, r));
  }
  return std::nullopt;
}

// All extents but the last two.
Extents leading(const TensorShape& shape) { return Extents(shape.dimensions).first(shape.rank() - 2); }
// Like leading and second_to_last, this indexes from the end, so each caller checks for rank two
// or more first.
std::uint32_t last(const TensorShape& shape) { return shape.dimensions[shape.rank() - 1]; }
std::uint32_t second_to_last(const TensorShape& shape) { return shape.dimensions[shape.rank() - 2]; }

// Operand lookup for one inference: every operand a kind uses is looked up before anything is
// tested, so a missing operand is reported as such whatever else is wrong.
template <std::size_t N>
std::expected<std::array<const TensorShape*, N>, GraphError> operands(std::span<const ValueId> inputs,
                                                                      const ShapeMap& shapes) {
  // Value-initialised, so each slot starts null until it is looked up.
  std::array<const TensorShape*, N> found{};
  for (std::size_t i = 0; i < N; ++i) {
    // A slot past the end of `inputs` counts as missing. Both too few inputs and an input with no
    // shape give the same arity error. Inputs beyond N are not examined.
    found[i] = i < inputs.size() ? shapes.lookup(inputs[i]) : nullptr;
    if (found[i] == nullptr) return invalid_shape("wrong input arity");
  }
  return found;
}

// Broadcast batch extents followed by a matrix's two extents, built in place.
std::expected<TensorShape, GraphError> batched_matrix(Extents left_batch, Extents right_batch, std::uint32_t rows,
                                                      std::uint32_t columns) {
  ExtentList extents;
  // The batch rank after broadcasting is at most the larger batch rank, plus the two matrix
  // extents.
  extents.reserve(std::max(left_batch.size(), right_batch.size()) + 2);
  // A batch clash is returned as is. The partly filled extents are dropped with this frame.
  if (auto clash = broadcast_into(left_batch, right_batch, extents)) return std::unexpected<GraphError>(*clash);
  extents.push_back(rows);
  extents.push_back(columns);
  return TensorShape(std::move(extents));
}

// GEMM maps [..., m, k] and [..., k, n] to [batch, m, n]. For example, [8, 2, 3] and [3, 5] have
// batches [8] and [], inner extents 3 and 3, and give [8, 2, 5].
std::expected<TensorShape, GraphError> infer_gemm(std::span<const ValueId> inputs, const ShapeMap& shapes) {
  const auto found = operands<2>(inputs, shapes);
  if (!found) return std::unexpected(found.error());
  const auto& [left, right] = *found;
  if (left->rank() < 2 || right->rank() < 2) return invalid_shape("GEMM inputs must have rank at least two");
  // The inner extent is the left's last and the right's second to last; k must agree exactly, with
  // no broadcasting.
  if (last(*left) != second_to_last(*right)) return invalid_shape("GEMM inner dimensions do not match");
  return batched_matrix(leading(*left), leading(*right), second_to_last(*left), last(*right));
}

// FlashAttention takes query [..., q, d], key [..., s, d] and value [..., s, v], and gives [batch,
// q, v].
std::expected<TensorShape, GraphError> infer_flash_attention(std::span<const ValueId> inputs, const ShapeMap& shapes) {
  const auto found = operands<3>(inputs, shapes);
  if (!found) return std::unexpected(found.error());
  const auto& [query, key, value] = *found;
  if (query->rank() < 2 || key->rank() < 2 || value->rank() < 2) {
    return invalid_shape("FlashAttention inputs must have rank at least two");
  }
  // The head extent d is shared by query and key, and the sequence extent s by key and value.
  if (last(*query) != last(*key) || second_to_last(*key) != second_to_last(*value)) {
    return invalid_shape("FlashAttention head or sequence dimensions do not match");
  }
  // Key against value first, so that their clash is the one reported when both would clash.
  ExtentList key_value;
  if (auto clash = broadcast_into(leading(*key), leading(*value), key_value)) {
    return std::unexpected<GraphError>(*clash);
  }
  // The query's batch is broadcast against the already broadcast key and value batch, and the
  // result takes the query's rows and the value's columns.
  return batched_matrix(leading(*query), key_value, second_to_last(*query), last(*value));
}

// Elementwise add: the result is the full broadcast of both shapes. For example, [4, 1] and [3]
// give [4, 3].
std::expected<TensorShape, GraphError> infer_add(std::span<const ValueId> inputs, const ShapeMap& shapes) {
  const auto found = operands<2>(inputs, shapes);
  if (!found) return std::unexpected(found.error());
  ExtentList sum;
  if (auto clash = broadcast_into((*found)[0]->dimensions, (*found)[1]->dimensions, sum)) {
    return std::unexpected<GraphError>(*clash);
  }
  return TensorShape(std::move(sum));
}

// GELU is elementwise, so its result is a copy of its single input's shape.
std::expected<TensorShape, GraphError> infer_gelu(std::span<const ValueId> inputs, const ShapeMap& shapes) {
  const auto found = operands<1>(inputs, shapes);
  if (!found) return std::unexpected(found.error());
  return *(*found)[0];
}

}  // namespace

// The public form of broadcast_into, returning a fresh std::vector.
std::expected<std::vector<std::uint32_t>, GraphError> broadcast(std::span<const std::uint32_t> left,
                                                                std::span<const std::uint32_t> right) {
  std::vector<std::uint32_t> result;
  if (auto clash = broadcast_into(left, right, result)) return std::unexpected<GraphError>(*clash);
  return result;
}

std::expected<TensorShape, GraphError> infer_shape(const OperationKind& kind, std::span<const ValueId> inputs,
                                                   const ShapeMap& shapes) {
  using K = OperationKind;
  // overloaded needs a branch that accepts every alternative of the kind's variant, so a new kind
  // must be added here for this to compile.
  return std::visit(vorn::support::overloaded{
                        [&](const K::Gemm&) { return infer_gemm(inputs, shapes); },
                        [&](const K::Gelu&) { return infer_gelu(inputs, shapes); },
                        [&](const K::Add&) { return infer_add(inputs, shapes); },
                        [&](const K::FlashAttention&) { return infer_flash_attention(inputs, shapes); },
                        [](const K::Repeat&) -> std::expected<TensorShape, GraphError> {
                          // A repeat has several results whose shapes follow its carried values,
                          // so no single inferred shape exists for it.
                          return invalid_shape("repeat result shapes are defined by carried values");
                        },
                    },
                    kind.alternative);
}

}  // namespace vorn_codegen::graph::detail

/*
 * Works out, for one mid-level operation computing one box of its result, which box of each
 * operand it must read and which reference kernel to call with which 32-bit arguments. `reads`
 * picks a read rule per operation: `row_read` for the first operand of Gemm and FlashAttention
 * with the other operands whole, `broadcast_read` for the other kernels and for casts, and for
 * rearranges either the result box itself or the hull of the shards it meets. `call` builds the
 * kernel name from precision names and fills its arguments from the result box, the operand boxes
 * and piece counts of the `KernelOperand`s, clamped to 32 bits by `word`. A MidRepeat gets no
 * reads and no call.
 */
#include "vorn/codegen/place/kernels.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "vorn/codegen/mid/cost.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::place {
namespace {

using vorn::support::overloaded;

// Clamps rather than truncates, so an overlarge count stays as large as possible: 5,000,000,000
// becomes 4,294,967,295 instead of wrapping.
std::uint32_t word(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// Kernel-name suffix for a storage precision; every F8F143 value is named "f8", whatever its
// scale.
std::string name(const mid::Precision& precision) {
  return std::visit(overloaded{[](const mid::Precision::F8F143&) { return std::string("f8"); },
                               [](const mid::Precision::F16&) { return std::string("f16"); },
                               [](const mid::Precision::F32&) { return std::string("f32"); }},
                    precision.alternative);
}

// Any accumulation precision other than F16 is named "f32".
std::string name(mid::AccumulationPrecision precision) {
  return precision == mid::AccumulationPrecision::F16 ? "f16" : "f32";
}

// F8F143 codes as 0x100 times its scale byte, leaving the low byte zero (scale 3 gives 0x300); F16
// codes as 1 and F32 as 2.
std::uint32_t code(const mid::Precision& precision) {
  return std::visit(
      overloaded{[](const mid::Precision::F8F143& f8) { return 0x100u * static_cast<std::uint8_t>(f8.scale); },
                 [](const mid::Precision::F16&) { return 1u; }, [](const mid::Precision::F32&) { return 2u; }},
      precision.alternative);
}

// Order takes the low bits (0 for row-major, otherwise 1 plus the AmpOrder alternative's index),
// sharding sits from bit 4 and the storage alternative's index from bit 8; order 2, sharding 2,
// storage 1 gives 0x122.
std::uint32_t code(const mid::Layout& layout) {
  const std::uint32_t order = std::visit(
      overloaded{[](const mid::ElementOrder::RowMajor&) { return 0u; },
                 [](const mid::AmpOrder& amp) { return 1u + static_cast<std::uint32_t>(amp.alternative.index()); }},
      layout.order.alternative);
  const auto sharding = static_cast<std::uint32_t>(layout.sharding);
  const auto storage = static_cast<std::uint32_t>(layout.storage.alternative.index());
  return order | sharding << 4 | storage << 8;
}

// The product of the box's extents on every axis but the last two.
std::uint64_t batch(const ElementBox& box) {
  // With two or fewer axes the loop never runs and the batch is 1; the saturating multiply holds
  // the product at the maximum instead of wrapping.
  std::uint64_t product = 1;
  for (std::size_t axis = 0; axis + 2 < box.ranges.size(); ++axis) {
    product = mid::saturating_mul(product, box.ranges[axis].size());
  }
  return product;
}

// Every shard of `type` that meets `box`, as one box (they are consecutive along the split axis).
ElementBox meeting_shards(const mid::TensorType& type, const ElementBox& box) {
  // Without a split axis the whole tensor is one shard, so the whole tensor is what meets the box.
  const ElementBox whole = ElementBox::whole(type.shape);
  if (!split_axis(type.format.layout.sharding, type.shape.rank())) return whole;
  std::optional<ElementBox> hull;
  for (std::uint32_t tile = 0; tile < type.format.layout.tile_count; ++tile) {
    const ElementBox shard = shard_box(type, tile);
    if (!shard.meets(box)) continue;
    if (!hull) {
      hull = shard;
      continue;
    }
    for (std::size_t axis = 0; axis < shard.ranges.size(); ++axis) {
      hull->ranges[axis].begin = std::min(hull->ranges[axis].begin, shard.ranges[axis].begin);
      hull->ranges[axis].end = std::max(hull->ranges[axis].end, shard.ranges[axis].end);
    }
  }
  // If no shard meets the box, the box itself is returned.
  return hull ? *hull : box;
}

}  // namespace

// Lines the operand's axes up with the result's from the right, as broadcasting does. Axes of
// extent 1 and leading axes with no counterpart in the result stay whole; every other axis takes
// the result's range, clamped to the operand's extent. For a result box of [2, 5) by [0, 8), an
// operand of shape [1, 8] reads [0, 1) by [0, 8), and one of shape [8] reads [0, 8).
ElementBox broadcast_read(const ElementBox& result_box, const graph::TensorShape& operand_shape) {
  ElementBox box = ElementBox::whole(operand_shape);
  const std::size_t rank = operand_shape.rank();
  const std::size_t result_rank = result_box.ranges.size();
  for (std::size_t axis = 0; axis < rank; ++axis) {
    if (operand_shape.dimensions[axis] == 1 || axis + result_rank < rank) continue;
    const ElementRange wanted = result_box.ranges[axis + result_rank - rank];
    // Clamping keeps the box inside the operand: a wanted range of [6, 10) on an extent of 8
    // becomes [6, 8).
    box.ranges[axis] = {std::min(wanted.begin, operand_shape.dimensions[axis]),
                        std::min(wanted.end, operand_shape.dimensions[axis])};
  }
  return box;
}

// Read rule for an operand whose last two axes are rows and an inner axis; with fewer than two
// axes on either side it falls back to the whole operand.
ElementBox row_read(const ElementBox& result_box, const graph::TensorShape& operand_shape) {
  const std::size_t rank = operand_shape.rank();
  const std::size_t result_rank = result_box.ranges.size();
  if (rank < 2 || result_rank < 2) return ElementBox::whole(operand_shape);
  ElementBox box = ElementBox::whole(operand_shape);
  // The leading axes broadcast as an addition's do; then the rows; the inner axis stays whole.
  ElementBox leading{{result_box.ranges.begin(), result_box.ranges.end() - 2}};
  // The operand's shape without its last two axes, to match the result's leading ranges.
  graph::TensorShape leading_shape{std::span(operand_shape.dimensions.begin(), operand_shape.dimensions.end() - 2)};
  const ElementBox read = broadcast_read(leading, leading_shape);
  std::copy(read.ranges.begin(), read.ranges.end(), box.ranges.begin());
  // The result's row range, taken from its second-to-last axis, becomes the operand's, clamped to
  // the operand's row extent.
  const ElementRange rows = result_box.ranges[result_rank - 2];
  const std::uint32_t extent = operand_shape.dimensions[rank - 2];
  box.ranges[rank - 2] = {std::min(rows.begin, extent), std::min(rows.end, extent)};
  return box;
}

// Only a change of sharding or of tile count moves elements between tiles; a change of order or
// storage alone keeps each element on its tile.
bool moves_between_tiles(const mid::Layout& from, const mid::Layout& to) noexcept {
  return from.sharding != to.sharding || from.tile_count != to.tile_count;
}

// Returns one box per operand, in operand order; the result type is not consulted.
std::vector<ElementBox> ReferenceKernelLibrary::reads(const mid::MidOperationKind& kind,
                                                      std::span<const mid::TensorType> operands,
                                                      const mid::TensorType& /*result*/,
                                                      const ElementBox& result_box) const {
  std::vector<ElementBox> boxes;
  // Applies `read` to each operand with its position, so a rule can treat the first operand apart
  // from the rest.
  const auto each = [&](auto read) {
    for (std::size_t i = 0; i < operands.size(); ++i) boxes.push_back(read(i, operands[i]));
  };
  std::visit(
      overloaded{
          [&](const mid::MidKernel& kernel) {
            std::visit(overloaded{
                           [&](const mid::MidKernel::Gemm&) {
                             // The first operand reads only the result's rows (its inner axis
                             // whole); every later operand is read whole.
                             each([&](std::size_t i, const mid::TensorType& type) {
                               return i == 0 ? row_read(result_box, type.shape) : ElementBox::whole(type.shape);
                             });
                           },
                           [&](const mid::MidKernel::FlashAttention&) {
                             each([&](std::size_t i, const mid::TensorType& type) {
                               return i == 0 ? row_read(result_box, type.shape) : ElementBox::whole(type.shape);
                             });
                           },
                           [&](const auto&) {
                             // The remaining kernels read each operand broadcast against the
                             // result box.
                             each([&](std::size_t, const mid::TensorType& type) {
                               return broadcast_read(result_box, type.shape);
                             });
                           },
                       },
                       kernel.alternative);
          },
          [&](const mid::MidOperationKind::CastPrecision&) {
            each([&](std::size_t, const mid::TensorType& type) { return broadcast_read(result_box, type.shape); });
          },
          [&](const mid::MidOperationKind::Rearrange& rearrange) {
            // Across tiles, a rearrange reads every shard its result box meets; otherwise it reads
            // exactly the result box.
            each([&](std::size_t, const mid::TensorType& type) {
              return moves_between_tiles(rearrange.from, rearrange.to) ? meeting_shards(type, result_box) : result_box;
            });
          },
          [&](const mid::MidRepeat&) {},
      },
      kind.alternative);
  // Empty for a MidRepeat, whose handler pushes nothing.
  return boxes;
}

std::optional<KernelCall> ReferenceKernelLibrary::call(const mid::MidOperationKind& kind,
                                                       std::span<const KernelOperand> operands,
                                                       const mid::TensorType& result,
                                                       const ElementBox& result_box) const {
  // The result box's element count, clamped to 32 bits.
  const std::uint32_t elements = word(result_box.elements());
  // Bytes per element of the result's precision.
  const auto element_bytes = static_cast<std::uint32_t>(result.format.precision.bytes());
  // An operand position past the end gives 0 elements, so a short operand list still yields a full
  // argument list.
  const auto operand_elements = [&](std::size_t i) {
    return i < operands.size() ? word(operands[i].box.elements()) : 0u;
  };
  // Likewise 0 pieces for a missing operand.
  const auto pieces = [&](std::size_t i) { return i < operands.size() ? operands[i].pieces : 0u; };
  return std::visit(
      overloaded{
          [&](const mid::MidKernel& kernel) -> std::optional<KernelCall> {
            return std::visit(
                overloaded{
                    [&](const mid::MidKernel::Gemm& gemm) -> std::optional<KernelCall> {
                      const std::size_t rank = result_box.ranges.size();
                      // No call is possible when the result box or the first operand has fewer
                      // than two axes, or there are no operands.
                      if (rank < 2 || operands.empty() || operands[0].type->shape.rank() < 2) return std::nullopt;
                      const graph::TensorShape& left = operands[0].type->shape;
                      // Arguments are batch, result rows, the first operand's inner extent, result
                      // columns and the second operand's pieces; a result box of [0, 2) by [0, 64)
                      // by [0, 32) over a first operand with inner extent 128 gives {2, 64, 128,
                      // 32, pieces}.
                      return KernelCall{
                          "vorn_gemm_" + name(gemm.multiply) + "_" + name(gemm.accumulate),
                          {word(batch(result_box)), result_box.ranges[rank - 2].size(),
                           left.dimensions[left.rank() - 1], result_box.ranges[rank - 1].size(), pieces(1)}};
                    },
                    [&](const mid::MidKernel::Gelu&) -> std::optional<KernelCall> {
                      return KernelCall{"vorn_gelu", {elements, element_bytes}};
                    },
                    [&](const mid::MidKernel::Add&) -> std::optional<KernelCall> {
                      // Passes both operands' element counts beside the result's, so the kernel
                      // sees operands smaller than the result.
                      return KernelCall{"vorn_add",
                                        {elements, operand_elements(0), operand_elements(1), element_bytes}};
                    },
                    [&](const mid::MidKernel::FlashAttention& attention) -> std::optional<KernelCall> {
                      // Only the accumulation precision enters the name; the arguments are the
                      // first three operands' element counts and the second operand's pieces.
                      return KernelCall{"vorn_flash_attention_" + name(attention.accumulate),
                                        {operand_elements(0), operand_elements(1), operand_elements(2), pieces(1)}};
                    },
                },
                kernel.alternative);
          },
          [&](const mid::MidOperationKind::CastPrecision& cast) -> std::optional<KernelCall> {
            // Both precisions travel as the codes from `code(Precision)`.
            return KernelCall{"vorn_cast", {elements, code(cast.from), code(cast.to)}};
          },
          [&](const mid::MidOperationKind::Rearrange& rearrange) -> std::optional<KernelCall> {
            // Both layouts travel as the packed codes from `code(Layout)`, after the first
            // operand's pieces.
            return KernelCall{"vorn_rearrange", {elements, pieces(0), code(rearrange.from), code(rearrange.to)}};
          },
          [](const mid::MidRepeat&) -> std::optional<KernelCall> { return std::nullopt; },
      },
      kind.alternative);
}

}  // namespace vorn_codegen::place

// The kernel library: which elements a local operation reads, and which kernel symbol and
// argument words its call takes. Placement asks it for every kernel call, precision cast and
// order-only rearrangement, and for the local rearrangement after a gather.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vorn/codegen/mid/model.hpp"
#include "vorn/codegen/place/shard.hpp"

namespace vorn_codegen::place {

// One operand as a call receives it: its type, the box its buffer holds and in how many pieces
// that buffer was gathered (1 for a tile's own shard).
struct KernelOperand {
  const mid::TensorType* type;
  ElementBox box;
  std::uint32_t pieces = 1;
};

// The symbol of a call and the words passed after its input addresses.
struct KernelCall {
  std::string symbol;
  std::vector<std::uint32_t> arguments;
  friend bool operator==(const KernelCall&, const KernelCall&) = default;
};

// Every function must be pure: the same arguments give the same answer. `kind` is never a Repeat.
class KernelLibrary {
 public:
  virtual ~KernelLibrary() = default;

  // The box of each operand that computing `result_box` of the result reads, one per operand.
  [[nodiscard]] virtual std::vector<ElementBox> reads(const mid::MidOperationKind& kind,
                                                      std::span<const mid::TensorType> operands,
                                                      const mid::TensorType& result,
                                                      const ElementBox& result_box) const = 0;
  // The call that computes `result_box`, or nothing when the library has no kernel for it.
  [[nodiscard]] virtual std::optional<KernelCall> call(const mid::MidOperationKind& kind,
                                                       std::span<const KernelOperand> operands,
                                                       const mid::TensorType& result,
                                                       const ElementBox& result_box) const = 0;

 protected:
  KernelLibrary() = default;
  KernelLibrary(const KernelLibrary&) = default;
  KernelLibrary& operator=(const KernelLibrary&) = default;
};

// The library's reference kernels (the tables of docs/place.md):
//
//   Gemm            vorn_gemm_<multiply>_<accumulate>: batch, rows, inner, columns, right pieces
//                   reads the left's rows of the result box (whole inner axis) and the whole right
//   Add             vorn_add: result elements, each operand's elements, element bytes
//                   reads each operand's elements of the result box, broadcast
//   Gelu            vorn_gelu: elements, element bytes
//   FlashAttention  vorn_flash_attention_<accumulate>: query, key and value elements, key pieces
//                   reads the query like a Gemm's left, the whole key and value
//   CastPrecision   vorn_cast: elements, from code, to code
//   Rearrange       vorn_rearrange: result elements, operand pieces, from code, to code; order only
//                   it reads the result box, else every source shard that meets the result box
//
// Precision codes: 0x100 * (scale as a byte) for F8F143, 1 for F16, 2 for F32. Layout codes:
// order in bits 0-3 (RowMajor 0, Left 1, Right 2, Output 3), sharding in bits 4-7, storage in
// bits 8-11 (Contiguous 0, Interleaved 1). <multiply> and <accumulate> are f8, f16 or f32.
class ReferenceKernelLibrary final : public KernelLibrary {
 public:
  [[nodiscard]] std::vector<ElementBox> reads(const mid::MidOperationKind& kind,
                                              std::span<const mid::TensorType> operands, const mid::TensorType& result,
                                              const ElementBox& result_box) const override;
  [[nodiscard]] std::optional<KernelCall> call(const mid::MidOperationKind& kind,
                                               std::span<const KernelOperand> operands, const mid::TensorType& result,
                                               const ElementBox& result_box) const override;
};

// The elements of an operand of `operand_shape` that an element-wise result box reads: axes
// aligned from the right, an operand axis of extent 1 reads [0, 1), result axes the operand
// lacks are dropped.
[[nodiscard]] ElementBox broadcast_read(const ElementBox& result_box, const graph::TensorShape& operand_shape);

// The elements of a matrix operand ([leading..., rows, inner]) that a result box
// ([leading..., rows, columns]) reads: the result's rows, the whole inner axis, the leading axes
// broadcast as above.
[[nodiscard]] ElementBox row_read(const ElementBox& result_box, const graph::TensorShape& operand_shape);

// The sharding or the tile count differs: the rearrangement moves data between tiles.
[[nodiscard]] bool moves_between_tiles(const mid::Layout& from, const mid::Layout& to) noexcept;

}  // namespace vorn_codegen::place

// The unrolled schedule and the per-tile work of each operation: what place builds programs from
// and verify checks programs against. Internal to the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "vorn/codegen/mid/model.hpp"
#include "vorn/codegen/place/config.hpp"
#include "vorn/codegen/place/placement.hpp"

namespace vorn_codegen::place::detail {

// One operation instance of the unrolled graph, its operands and result resolved through the
// loop bindings to the instances that hold them.
struct Application {
  std::size_t operation;  // walk-order number
  const mid::MidOperation* record;
  std::vector<ValueInstance> inputs;
  ValueInstance result;
};

struct Schedule {
  std::vector<ValueInstance> inputs;  // the graph inputs' instances
  std::vector<Application> applications;
  std::vector<ValueInstance> outputs;
};

// Checks the configuration's regions and the tile count.
[[nodiscard]] std::expected<void, PlacementError> check_config(const PlacementConfig& config);

// Unrolls a graph that verifies.
[[nodiscard]] std::expected<Schedule, PlacementError> unroll(const mid::MidGraph& graph, std::size_t limit);

[[nodiscard]] inline const mid::TensorType& type_of(const mid::MidGraph& graph, const ValueInstance& instance) {
  return graph.values[instance.value.index()].tensor_type;
}

// Where the box an operand is read in comes from on a tile: the tile's own shard, or whole
// shards of other tiles (and maybe its own), in the order of the tiles that hold them.
struct Source {
  bool local = false;
  std::vector<std::uint16_t> holders;
  std::vector<ElementBox> pieces;
};

// The work of one operation on one tile: the result box it computes, what it reads, from where,
// and the call (absent for a rearrangement that one transfer makes whole).
struct TileWork {
  std::uint16_t tile;
  ElementBox result_box;
  std::vector<ElementBox> reads;
  std::vector<Source> sources;
  std::optional<KernelCall> call;
};

// The value's group fits the machine and its layout can be aligned.
[[nodiscard]] std::expected<std::uint32_t, PlacementError> check_value(const mid::MidGraph& graph,
                                                                       const ValueInstance& instance,
                                                                       std::size_t operation,
                                                                       const PlacementConfig& config);

// Every tile that computes part of the application's result, ascending.
[[nodiscard]] std::expected<std::vector<TileWork>, PlacementError> plan_application(const Application& application,
                                                                                    const mid::MidGraph& graph,
                                                                                    const PlacementConfig& config,
                                                                                    const KernelLibrary& kernels);

// One piece of a buffer's expected content: at `offset` from its start, `bytes` bytes of `box`.
struct Piece {
  std::uint64_t offset;
  std::uint64_t bytes;
  ElementBox box;
};

// How a buffer that holds `box` of a value of `type` from `source` is laid out: one piece for a
// shard, else the pieces back to back, each at an aligned offset. Also its total rounded size.
struct Assembly {
  std::vector<Piece> pieces;
  std::uint64_t bytes;
};
[[nodiscard]] Assembly assemble(const mid::TensorType& type, const ElementBox& box, const Source& source,
                                std::uint32_t alignment);

// The live bytes at every step, and the first step where they peak.
struct LiveBound {
  std::uint64_t bytes = 0;
  std::size_t step = 0;
};
[[nodiscard]] LiveBound live_bound(const std::vector<Buffer>& buffers, std::size_t steps);
[[nodiscard]] std::uint64_t peak(const std::vector<Buffer>& buffers);

inline constexpr std::uint32_t kCallReach = 0x200000;
inline constexpr std::uint32_t kRowBytes = 36;

}  // namespace vorn_codegen::place::detail

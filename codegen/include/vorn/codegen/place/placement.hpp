// The result of placement and its error.
//
// A Placement holds, for every tile that takes part (ascending), its TileProgram (ready for
// emit), every buffer of its data region with the live range it was planned over, and its row of
// the memory report. Buffer offsets are relative to PlacementConfig::data_address; live ranges
// are [first_step, last_step] in the tile's own step order (both 0 for a tile without steps).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vorn/codegen/emit/program.hpp"
#include "vorn/codegen/mid/model.hpp"
#include "vorn/codegen/mid/verify.hpp"
#include "vorn/codegen/place/shard.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::place {

// One computed instance of a lowered value: a value outside loops has one (no iterations); a
// value of a loop body has one per iteration of each loop around it, outermost first.
struct ValueInstance {
  mid::MidValueId value;
  std::vector<std::uint32_t> iterations;
  friend std::strong_ordering operator<=>(const ValueInstance&, const ValueInstance&) = default;
  friend bool operator==(const ValueInstance&, const ValueInstance&) = default;
};

enum class BufferKind : std::uint8_t {
  Shard,     // the tile's own shard of a value
  Gathered,  // a copy of `elements` assembled by exchanges from other shards, piece by piece
};

struct Buffer {
  BufferKind kind = BufferKind::Shard;
  ValueInstance value;
  ElementBox elements;
  std::uint32_t pieces = 1;  // how many transfers assemble a gathered buffer; 1 for a shard
  std::uint64_t bytes = 0;   // rounded up to the alignment
  std::uint64_t offset = 0;  // from the data region's start
  std::size_t first_step = 0;
  std::size_t last_step = 0;
  friend bool operator==(const Buffer&, const Buffer&) = default;
};

// peak: the highest byte any buffer reaches; bound: the most bytes live at one step; gap: their
// difference.
struct MemoryReport {
  std::uint64_t peak = 0;
  std::uint64_t bound = 0;
  std::uint64_t gap = 0;
  friend bool operator==(const MemoryReport&, const MemoryReport&) = default;
};

struct TilePlacement {
  TileProgram program;
  std::vector<Buffer> buffers;
  MemoryReport report;
  friend bool operator==(const TilePlacement&, const TilePlacement&) = default;
};

struct Placement {
  std::vector<TilePlacement> tiles;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// Operations are named by their walk-order number as mid::verify numbers them.
struct PlacementError {
  // The lowered graph does not verify.
  struct InvalidGraph {
    mid::MidViolation violation;
    friend bool operator==(const InvalidGraph&, const InvalidGraph&) = default;
  };
  // A region of the configuration is empty, misaligned, past 2^32, past the reach of `call`, or
  // overlaps another; or the tile count is 0.
  struct Config {
    std::string_view reason;
    friend bool operator==(const Config&, const Config&) = default;
  };
  // A value's group is empty or larger than the machine.
  struct TileGroup {
    mid::MidValueId value;
    std::uint16_t group;
    std::uint16_t tiles;
    friend bool operator==(const TileGroup&, const TileGroup&) = default;
  };
  // Unrolling would make more than `limit` operations; `operation` is the loop that passes it.
  struct UnrollLimit {
    std::size_t operation;
    std::size_t limit;
    friend bool operator==(const UnrollLimit&, const UnrollLimit&) = default;
  };
  struct LoopTooDeep {
    std::size_t operation;
    friend bool operator==(const LoopTooDeep&, const LoopTooDeep&) = default;
  };
  // Something of `value` the model does not place (see `reason`).
  struct Unsupported {
    std::size_t operation;
    mid::MidValueId value;
    std::string_view reason;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  // The kernel library has no kernel for an operation on a tile.
  struct NoKernel {
    std::uint16_t tile;
    std::size_t operation;
    friend bool operator==(const NoKernel&, const NoKernel&) = default;
  };
  // A kernel call whose symbol is empty or whose input addresses and arguments together take
  // more than KERNEL_REGISTER_COUNT registers.
  struct KernelRegisters {
    std::uint16_t tile;
    std::size_t operation;
    std::string symbol;
    std::size_t registers;
    friend bool operator==(const KernelRegisters&, const KernelRegisters&) = default;
  };
  // A symbol a tile's program needs is not in the table, or not at a multiple of 4 below
  // 0x200000.
  struct Symbol {
    std::uint16_t tile;
    std::string name;
    friend bool operator==(const Symbol&, const Symbol&) = default;
  };
  // The exchange planner gave a row that is not nine words or not active.
  struct BadRow {
    std::uint16_t tile;
    std::size_t operation;
    friend bool operator==(const BadRow&, const BadRow&) = default;
  };
  // The tile's plan needs `needed` bytes of data; at `step` the most bytes are live.
  struct OutOfMemory {
    std::uint16_t tile;
    std::size_t step;
    std::uint64_t needed;
    std::uint64_t capacity;
    friend bool operator==(const OutOfMemory&, const OutOfMemory&) = default;
  };
  // The tile's exchange rows need more than its row region.
  struct OutOfRowSpace {
    std::uint16_t tile;
    std::uint64_t needed;
    std::uint64_t capacity;
    friend bool operator==(const OutOfRowSpace&, const OutOfRowSpace&) = default;
  };

  using Variant = std::variant<InvalidGraph, Config, TileGroup, UnrollLimit, LoopTooDeep, Unsupported, NoKernel,
                               KernelRegisters, Symbol, BadRow, OutOfMemory, OutOfRowSpace>;
  Variant alternative;

  template <vorn::support::alternative_of<Variant> T>
  PlacementError(T value) : alternative(std::move(value)) {}  // NOLINT: implicit by design

  friend bool operator==(const PlacementError&, const PlacementError&) = default;
};

// `MidValueId(3)`, `MidValueId(3)@[1, 0]`; `Shard`; records with their fields in declaration
// order; errors as `OutOfMemory { tile: 1, step: 4, needed: 4096, capacity: 2048 }`.
std::string to_string(const ValueInstance& instance);
std::string to_string(BufferKind kind);
std::string to_string(const Buffer& buffer);
std::string to_string(const MemoryReport& report);
std::string to_string(const PlacementError& error);
std::ostream& operator<<(std::ostream& out, const ValueInstance& instance);
std::ostream& operator<<(std::ostream& out, BufferKind kind);
std::ostream& operator<<(std::ostream& out, const Buffer& buffer);
std::ostream& operator<<(std::ostream& out, const MemoryReport& report);
std::ostream& operator<<(std::ostream& out, const TilePlacement& tile);
std::ostream& operator<<(std::ostream& out, const PlacementError& error);

}  // namespace vorn_codegen::place

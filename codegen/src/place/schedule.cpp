/*
 * Prepares placement. check_config checks the machine's memory regions. unroll flattens the mid
 * graph's repeat loops into applications on value instances. plan_application decides, for each
 * tile, which elements every operand must read, where they come from and which kernel computes the
 * tile's result shard. Operations are numbered in walk order, a loop before its body, and
 * applications keep that number for error reports; assemble lays out gathered pieces, and
 * live_bound and peak measure a tile's buffers.
 */
#include "schedule.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "vorn/codegen/mid/cost.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::place::detail {
namespace {

using vorn::support::overloaded;

struct Region {
  std::uint64_t begin;
  std::uint64_t end;
};

// The walk-order size of an operation: itself and, for a loop, its body's operations.
std::size_t walk_size(const mid::MidOperation& operation) {
  std::size_t size = 1;
  std::vector<const mid::MidRegion*> pending;
  if (const auto* repeat = std::get_if<mid::MidRepeat>(&operation.kind.alternative)) pending.push_back(&*repeat->body);
  while (!pending.empty()) {
    const mid::MidRegion* region = pending.back();
    pending.pop_back();
    size += region->operations.size();
    for (const mid::MidOperation& inner : region->operations) {
      if (const auto* repeat = std::get_if<mid::MidRepeat>(&inner.kind.alternative)) pending.push_back(&*repeat->body);
    }
  }
  return size;
}

// Instances are keyed by value and iteration path. aliases_ maps a body argument or loop result to
// the instance it stands for, and every target was itself produced by resolve, so one lookup
// suffices.
class Unroller {
 public:
  Unroller(const mid::MidGraph& graph, std::size_t limit) : graph_(graph), limit_(limit) {}

  // The limit is checked before anything is walked: top-level counts are summed with saturation,
  // and the first operation that takes the total past the limit is named. Outputs are resolved, so
  // a loop result names the instance its last iteration yielded.
  std::expected<Schedule, PlacementError> run() {
    std::size_t number = 0;
    std::uint64_t total = 0;
    for (const mid::MidOperation& operation : graph_.operations) {
      auto counted = count(operation, number, 1);
      if (!counted) return std::unexpected(counted.error());
      total = mid::saturating_add(total, *counted);
      if (total > limit_) return std::unexpected(PlacementError::UnrollLimit{number, limit_});
      number += walk_size(operation);
    }
    for (const mid::MidInput& input : graph_.inputs) schedule_.inputs.push_back({input.value, {}});
    if (auto walked = walk(graph_.operations, {}, 0); !walked) return std::unexpected(walked.error());
    for (const mid::MidValueId output : graph_.outputs) schedule_.outputs.push_back(resolve(output, {}));
    return std::move(schedule_);
  }

 private:
  // Unrolled operations of `operation`: 1, or for a loop its count times (its body's + 1).
  std::expected<std::uint64_t, PlacementError> count(const mid::MidOperation& operation, std::size_t number,
                                                     std::size_t depth) {
    const auto* repeat = std::get_if<mid::MidRepeat>(&operation.kind.alternative);
    if (repeat == nullptr) return 1;
    // Top-level operations are counted at depth 1 and each enclosing loop adds one; a loop deeper
    // than kMaxLoopDepth is reported by its walk number.
    if (depth > mid::kMaxLoopDepth) return std::unexpected(PlacementError::LoopTooDeep{number});
    // The 1 is the loop's own entry in each iteration: count 4 over two plain operations gives (1
    // + 2) * 4 = 12, and a count of 0 gives 0.
    std::uint64_t body = 1;
    std::size_t inner_number = number + 1;
    for (const mid::MidOperation& inner : repeat->body->operations) {
      auto counted = count(inner, inner_number, depth + 1);
      if (!counted) return counted;
      body = mid::saturating_add(body, *counted);
      inner_number += walk_size(inner);
    }
    return mid::saturating_mul(body, repeat->count);
  }

  ValueInstance resolve(mid::MidValueId value, const std::vector<std::uint32_t>& path) const {
    ValueInstance key{value, path};
    const auto found = aliases_.find(key);
    return found == aliases_.end() ? key : found->second;
  }

  std::expected<void, PlacementError> walk(const mid::MidOperationList& operations,
                                           const std::vector<std::uint32_t>& path, std::size_t number) {
    for (const mid::MidOperation& operation : operations) {
      std::vector<ValueInstance> inputs;
      inputs.reserve(operation.inputs.size());
      for (const mid::MidValueId input : operation.inputs) inputs.push_back(resolve(input, path));
      if (const auto* repeat = std::get_if<mid::MidRepeat>(&operation.kind.alternative)) {
        const mid::MidRegion& body = *repeat->body;
        const std::size_t carried = repeat->carried_inputs;
        // current starts as the carried inputs' initial values and, after each iteration, holds
        // the body's yields at that iteration's path.
        std::vector<ValueInstance> current(inputs.begin(), inputs.begin() + static_cast<std::ptrdiff_t>(carried));
        for (std::uint32_t iteration = 0; iteration < repeat->count; ++iteration) {
          std::vector<std::uint32_t> inner = path;
          inner.push_back(iteration);
          // The first carried_inputs arguments take the carried values, those up to inputs.size()
          // take the loop's other inputs unchanged, and the rest take this iteration's entry of
          // iterated_inputs, resolved at the outer path.
          for (std::size_t k = 0; k < body.arguments.size(); ++k) {
            ValueInstance bound = k < carried ? current[k]
                                  : k < inputs.size()
                                      ? inputs[k]
                                      : resolve(repeat->iterated_inputs[k - inputs.size()][iteration], path);
            aliases_.insert_or_assign(ValueInstance{body.arguments[k], inner}, std::move(bound));
          }
          // The body's first operation is numbered one after the loop.
          if (auto walked = walk(body.operations, inner, number + 1); !walked) return walked;
          for (std::size_t k = 0; k < carried; ++k) current[k] = resolve(body.yields[k], inner);
        }
        // The loop's results alias the final carried values; with a count of 0 they alias the
        // initial inputs.
        for (std::size_t k = 0; k < operation.results.size() && k < current.size(); ++k) {
          aliases_.insert_or_assign(ValueInstance{operation.results[k], path}, current[k]);
        }
      } else {
        // An ordinary operation's application records only its first result.
        schedule_.applications.push_back({number, &operation, std::move(inputs), {operation.results[0], path}});
      }
      number += walk_size(operation);
    }
    return {};
  }

  const mid::MidGraph& graph_;
  std::size_t limit_;
  Schedule schedule_;
  std::map<ValueInstance, ValueInstance> aliases_;
};

// The source of `box` of a value of `type` on `tile`, or why there is none.
std::expected<Source, std::string_view> find_source(const mid::TensorType& type, const ElementBox& box,
                                                    std::uint16_t tile) {
  if (box.empty()) return std::unexpected("reads no elements");
  if (box.ranges.size() != type.shape.rank()) return std::unexpected("read box of another rank");
  const std::uint16_t group = type.format.layout.tile_count;
  if (shard_box(type, tile) == box) return Source{true, {tile}, {box}};
  const ElementBox whole = ElementBox::whole(type.shape);
  if (!split_axis(type.format.layout.sharding, type.shape.rank())) {
    if (box != whole) return std::unexpected("reads part of a replicated value");
    return Source{false, {static_cast<std::uint16_t>(tile % group)}, {whole}};
  }
  Source source;
  std::uint64_t covered = 0;
  for (std::uint16_t holder = 0; holder < group; ++holder) {
    ElementBox shard = shard_box(type, holder);
    if (!shard.meets(box)) continue;
    if (!box.contains(shard)) return std::unexpected("reads part of a shard");
    covered += shard.elements();
    source.holders.push_back(holder);
    source.pieces.push_back(std::move(shard));
  }
  if (covered != box.elements()) return std::unexpected("reads elements outside every shard");
  return source;
}

}  // namespace

// Each region must be non-empty, word aligned and end by 2^32, with sums done in 64 bits; code and
// rows must also end within kCallReach.
std::expected<void, PlacementError> check_config(const PlacementConfig& config) {
  if (config.tile_count == 0) return std::unexpected(PlacementError::Config{"the machine has no tiles"});
  const std::pair<std::uint32_t, std::uint32_t> regions[] = {{config.code_address, config.code_bytes},
                                                             {config.row_address, config.row_bytes},
                                                             {config.data_address, config.data_bytes}};
  for (const auto& [address, bytes] : regions) {
    if (bytes == 0) return std::unexpected(PlacementError::Config{"a region is empty"});
    if (address % 4 != 0 || bytes % 4 != 0)
      return std::unexpected(PlacementError::Config{"a region is not word aligned"});
    if (std::uint64_t{address} + bytes > (std::uint64_t{1} << 32)) {
      return std::unexpected(PlacementError::Config{"a region ends past 2^32"});
    }
  }
  if (config.data_address % kBufferAlignment != 0) {
    return std::unexpected(PlacementError::Config{"the data region is not aligned to 16 bytes"});
  }
  if (std::uint64_t{config.code_address} + config.code_bytes > kCallReach ||
      std::uint64_t{config.row_address} + config.row_bytes > kCallReach) {
    return std::unexpected(PlacementError::Config{"code or rows end past the reach of call (0x200000)"});
  }
  // Regions are half-open, so one may start where another ends: code at 0x0 of 0x100 bytes and
  // rows at 0x100 pass, since 0x100 < 0x100 fails.
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = i + 1; j < 3; ++j) {
      const std::uint64_t a = regions[i].first, b = regions[j].first;
      if (a < b + regions[j].second && b < a + regions[i].second) {
        return std::unexpected(PlacementError::Config{"two regions overlap"});
      }
    }
  }
  return {};
}

std::expected<Schedule, PlacementError> unroll(const mid::MidGraph& graph, std::size_t limit) {
  return Unroller(graph, limit).run();
}

// The layout must use between 1 and config.tile_count tiles and give a power-of-two alignment,
// which is returned for sizing buffers.
std::expected<std::uint32_t, PlacementError> check_value(const mid::MidGraph& graph, const ValueInstance& instance,
                                                         std::size_t operation, const PlacementConfig& config) {
  const mid::Layout& layout = type_of(graph, instance).format.layout;
  if (layout.tile_count == 0 || layout.tile_count > config.tile_count) {
    return std::unexpected(PlacementError::TileGroup{instance.value, layout.tile_count, config.tile_count});
  }
  const std::optional<std::uint32_t> alignment = buffer_alignment(layout);
  if (!alignment) {
    return std::unexpected(PlacementError::Unsupported{operation, instance.value, "alignment is not a power of two"});
  }
  return *alignment;
}

// Each tile with a non-empty result shard gets one work. The kernel library names a read box for
// each operand, find_source resolves it, and the kernel is told a piece count of 1 for a local
// operand, else the number of pieces gathered.
std::expected<std::vector<TileWork>, PlacementError> plan_application(const Application& application,
                                                                      const mid::MidGraph& graph,
                                                                      const PlacementConfig& config,
                                                                      const KernelLibrary& kernels) {
  const mid::MidOperationKind& kind = application.record->kind;
  const mid::TensorType& result = type_of(graph, application.result);
  if (auto checked = check_value(graph, application.result, application.operation, config); !checked) {
    return std::unexpected(checked.error());
  }
  // operands is filled before the tile loop and never grows after it, so the pointers that
  // call_operands keeps into it stay valid.
  std::vector<mid::TensorType> operands;
  for (const ValueInstance& input : application.inputs) {
    if (auto checked = check_value(graph, input, application.operation, config); !checked) {
      return std::unexpected(checked.error());
    }
    operands.push_back(type_of(graph, input));
  }
  const auto* rearrange = std::get_if<mid::MidOperationKind::Rearrange>(&kind.alternative);
  std::vector<TileWork> works;
  for (std::uint16_t tile = 0; tile < config.tile_count; ++tile) {
    TileWork work{tile, shard_box(result, tile), {}, {}, std::nullopt};
    if (work.result_box.empty()) continue;
    work.reads = kernels.reads(kind, operands, result, work.result_box);
    if (work.reads.size() != operands.size()) {
      return std::unexpected(PlacementError::NoKernel{tile, application.operation});
    }
    std::vector<KernelOperand> call_operands;
    for (std::size_t i = 0; i < operands.size(); ++i) {
      auto source = find_source(operands[i], work.reads[i], tile);
      if (!source) {
        return std::unexpected(
            PlacementError::Unsupported{application.operation, application.inputs[i].value, source.error()});
      }
      call_operands.push_back(
          {&operands[i], work.reads[i], source->local ? 1u : static_cast<std::uint32_t>(source->pieces.size())});
      work.sources.push_back(*std::move(source));
    }
    // One whole shard from another tile, in the same arrangement: the transfer is the rearrangement.
    const bool moved = rearrange != nullptr && moves_between_tiles(rearrange->from, rearrange->to) &&
                       work.reads[0] == work.result_box && !work.sources[0].local &&
                       work.sources[0].pieces.size() == 1 && rearrange->from.order == rearrange->to.order &&
                       rearrange->from.storage == rearrange->to.storage;
    if (!moved) {
      std::optional<KernelCall> call = kernels.call(kind, call_operands, result, work.result_box);
      if (!call) return std::unexpected(PlacementError::NoKernel{tile, application.operation});
      // Each operand and each call argument takes a register; a call also needs a symbol and at
      // least one operand.
      const std::size_t registers = operands.size() + call->arguments.size();
      if (call->symbol.empty() || operands.empty() || registers > KERNEL_REGISTER_COUNT) {
        return std::unexpected(PlacementError::KernelRegisters{tile, application.operation, call->symbol, registers});
      }
      work.call = std::move(call);
    }
    works.push_back(std::move(work));
  }
  return works;
}

// Gathered pieces sit back to back, each padded to the alignment: pieces of 6 and 10 bytes with
// alignment 8 land at offsets 0 and 8, for a total of 24. A local source is one piece at offset 0
// with its total padded.
Assembly assemble(const mid::TensorType& type, const ElementBox& box, const Source& source, std::uint32_t alignment) {
  Assembly assembly{{}, 0};
  if (source.local) {
    const std::uint64_t bytes = data_bytes(box, type.format.precision);
    assembly.pieces.push_back({0, bytes, box});
    assembly.bytes = round_up(bytes, alignment);
    return assembly;
  }
  for (const ElementBox& piece : source.pieces) {
    const std::uint64_t bytes = data_bytes(piece, type.format.precision);
    assembly.pieces.push_back({assembly.bytes, bytes, piece});
    assembly.bytes = mid::saturating_add(assembly.bytes, round_up(bytes, alignment));
  }
  return assembly;
}

// Sweeps difference arrays: a buffer's bytes enter at first_step and leave at last_step + 1, so
// both must be below max(steps, 1). With A of 16 bytes live 0 to 1 and B of 32 bytes live 1 to 2,
// live runs 16, 48, 32, giving 48 bytes at step 1; ties keep the earlier step.
LiveBound live_bound(const std::vector<Buffer>& buffers, std::size_t steps) {
  std::vector<std::uint64_t> change(std::max<std::size_t>(steps, 1) + 1, 0);
  std::vector<std::uint64_t> ending(change.size(), 0);
  for (const Buffer& buffer : buffers) {
    change[buffer.first_step] = mid::saturating_add(change[buffer.first_step], buffer.bytes);
    ending[buffer.last_step + 1] = mid::saturating_add(ending[buffer.last_step + 1], buffer.bytes);
  }
  LiveBound bound;
  std::uint64_t live = 0;
  for (std::size_t step = 0; step + 1 < change.size(); ++step) {
    live = mid::saturating_add(live - std::min(live, ending[step]), change[step]);
    if (live > bound.bytes) bound = {live, step};
  }
  return bound;
}

// Highest end of any buffer's offset range, or 0 when there are no buffers.
std::uint64_t peak(const std::vector<Buffer>& buffers) {
  std::uint64_t top = 0;
  for (const Buffer& buffer : buffers) top = std::max(top, mid::saturating_add(buffer.offset, buffer.bytes));
  return top;
}

}  // namespace vorn_codegen::place::detail

/*
 * Turns a verified mid graph into a program for each tile. The schedule is unrolled, and every
 * tile holding part of an input gets a buffer for it. Each operation in turn is split into
 * per-tile work: remote operand pieces become transfers and kernels become compute steps. Buffers
 * and steps are first collected per tile by index only; finish then plans each tile's memory, and
 * materialise turns steps into rows and calls with real addresses. place runs the whole pass
 * keeping gathered copies and, if memory runs out, once more without them.
 */
#include "vorn/codegen/place.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

#include "memory_plan.hpp"
#include "schedule.hpp"
#include "vorn/codegen/mid/verify.hpp"

namespace vorn_codegen::place {
namespace {

using detail::Application;
using detail::TileWork;

// Start of a buffer's live range before any step touches it. As the largest size_t it loses every
// std::min in touch, and finish turns a value still equal to it into step 0.
constexpr std::size_t kUntouched = std::numeric_limits<std::size_t>::max();

// A step before addresses are known: a transfer, or a call naming its buffers on the tile.
struct PendingStep {
  bool exchange = false;
  // Index into transfers_, read only when exchange is set.
  std::size_t transfer = 0;
  // Operation number, kept so that a bad row can be reported against it.
  std::size_t operation = 0;
  KernelCall call;
  // Buffer indices on this step's tile for the call's result and its operands, in operand order.
  std::size_t output = 0;
  std::vector<std::size_t> inputs;
};

// A transfer between buffers known by index on their own tiles. phase is filled in when the
// application's transfers are sorted, and destination_offset places a piece inside a gathered
// buffer.
struct PendingTransfer {
  std::uint32_t phase;
  std::uint16_t source_tile;
  std::size_t source_buffer;
  std::uint16_t destination_tile;
  std::size_t destination_buffer;
  std::uint64_t destination_offset;
  std::uint64_t bytes;
  std::size_t operation;
};

// Everything collected for one tile; alignments, pinned_start and pinned_end run parallel to
// buffers and are pushed together in add_buffer. home maps a value instance to the Shard buffer
// holding this tile's part of it, and gathered maps an operand and read box to the buffer it was
// assembled into.
struct TileBuild {
  std::vector<PendingStep> steps;
  std::vector<Buffer> buffers;
  std::vector<std::uint32_t> alignments;
  std::vector<bool> pinned_start;
  std::vector<bool> pinned_end;
  std::map<ValueInstance, std::size_t> home;
  std::map<std::pair<ValueInstance, ElementBox>, std::size_t> gathered;
};

// A symbol is usable only if the table has it, it is word aligned and it lies below kCallReach;
// any miss reports the tile and the name.
std::expected<void, PlacementError> check_symbol(const SymbolTable& symbols, std::uint16_t tile,
                                                 const std::string& name) {
  const auto found = symbols.find(name);
  if (found == symbols.end() || found->second % 4 != 0 || found->second >= detail::kCallReach) {
    return std::unexpected(PlacementError::Symbol{tile, name});
  }
  return {};
}

// One placement attempt whose state builds up with no reset, since run appends to tiles_ and
// transfers_ and finish moves buffer lists out.
class Placer {
 public:
  Placer(const mid::MidGraph& graph, const PlacementConfig& config, const KernelLibrary& kernels,
         const ExchangePlanner& exchanges, bool keep_gathered)
      : graph_(graph),
        config_(config),
        kernels_(kernels),
        exchanges_(exchanges),
        keep_gathered_(keep_gathered),
        tiles_(config.tile_count) {}

  // Inputs get their shards first and are pinned over the whole program, since they exist before
  // step 0; a tile whose shard box is empty gets no buffer. Outputs are pinned to the end only
  // after all applications, once their home buffers exist.
  std::expected<Placement, PlacementError> run() {
    auto schedule = detail::unroll(graph_, config_.max_unrolled_operations);
    if (!schedule) return std::unexpected(schedule.error());
    for (const ValueInstance& input : schedule->inputs) {
      auto alignment = detail::check_value(graph_, input, 0, config_);
      if (!alignment) return std::unexpected(alignment.error());
      const mid::TensorType& type = detail::type_of(graph_, input);
      for (std::uint16_t tile = 0; tile < config_.tile_count; ++tile) {
        ElementBox box = shard_box(type, tile);
        if (box.empty()) continue;
        const std::size_t index = add_buffer(tile, BufferKind::Shard, input, std::move(box), 1, *alignment);
        tiles_[tile].home.emplace(input, index);
        tiles_[tile].pinned_start[index] = true;
        tiles_[tile].pinned_end[index] = true;
      }
    }
    for (const Application& application : schedule->applications) {
      if (auto placed = place_application(application); !placed) return std::unexpected(placed.error());
    }
    for (const ValueInstance& output : schedule->outputs) {
      for (TileBuild& tile : tiles_) {
        if (const auto found = tile.home.find(output); found != tile.home.end()) tile.pinned_end[found->second] = true;
      }
    }
    return finish();
  }

 private:
  // Shard sizes come from their box and precision, rounded up to the alignment; other kinds pass
  // their size in bytes. New buffers start with offset 0, first_step kUntouched and last_step 0,
  // so the first touch sets both ends.
  std::size_t add_buffer(std::uint16_t tile, BufferKind kind, const ValueInstance& value, ElementBox box,
                         std::uint32_t pieces, std::uint32_t alignment, std::uint64_t bytes = 0) {
    TileBuild& build = tiles_[tile];
    const mid::TensorType& type = detail::type_of(graph_, value);
    if (kind == BufferKind::Shard) bytes = round_up(data_bytes(box, type.format.precision), alignment);
    build.buffers.push_back({kind, value, std::move(box), pieces, bytes, 0, kUntouched, 0});
    build.alignments.push_back(alignment);
    build.pinned_start.push_back(false);
    build.pinned_end.push_back(false);
    return build.buffers.size() - 1;
  }

  // Extends the live range to the index the next step pushed on this tile will get, so callers
  // must touch before pushing the step that uses the buffer.
  void touch(std::uint16_t tile, std::size_t buffer) {
    Buffer& b = tiles_[tile].buffers[buffer];
    const std::size_t step = tiles_[tile].steps.size();
    b.first_step = std::min(b.first_step, step);
    b.last_step = std::max(b.last_step, step);
  }

  // Looks up the tile's own shard of a value. Reading a value this tile holds no shard of is
  // reported as unsupported for the given operation.
  std::expected<std::size_t, PlacementError> home(std::uint16_t tile, const ValueInstance& value,
                                                  std::size_t operation) {
    const auto found = tiles_[tile].home.find(value);
    if (found == tiles_[tile].home.end()) {
      return std::unexpected(PlacementError::Unsupported{operation, value.value, "no shard where one is read"});
    }
    return found->second;
  }

  // Works in three passes: it collects buffers and transfers for every tile's work, appends all
  // transfers as exchange steps in one phase, then appends the compute steps. On every tile, an
  // operation's exchanges therefore come before its calls.
  std::expected<void, PlacementError> place_application(const Application& application) {
    auto works = detail::plan_application(application, graph_, config_, kernels_);
    if (!works) return std::unexpected(works.error());
    // Kept, a gathered copy serves later readers on its tile (values are never written twice),
    // which saves a row per piece at each reuse but holds the copy live until its last reader.
    if (!keep_gathered_) {
      for (TileBuild& tile : tiles_) tile.gathered.clear();
    }
    // plan_application has already checked the result's alignment, so the optional is not empty
    // here.
    const std::uint32_t result_alignment = *buffer_alignment(detail::type_of(graph_, application.result).format.layout);
    std::vector<PendingTransfer> transfers;
    // Which buffer each call reads, per work and operand.
    std::vector<std::vector<std::size_t>> reads(works->size());
    for (std::size_t w = 0; w < works->size(); ++w) {
      const TileWork& work = (*works)[w];
      if (!work.call) {  // a whole shard moved: straight into the result's buffer
        const std::size_t target =
            add_buffer(work.tile, BufferKind::Shard, application.result, work.result_box, 1, result_alignment);
        tiles_[work.tile].home.emplace(application.result, target);
        const ValueInstance& source = application.inputs[0];
        auto from = home(work.sources[0].holders[0], source, application.operation);
        if (!from) return std::unexpected(from.error());
        // Phase 0 is a placeholder; each transfer gets its real phase when the list is sorted
        // below.
        transfers.push_back({0, work.sources[0].holders[0], *from, work.tile, target, 0,
                             data_bytes(work.result_box, detail::type_of(graph_, source).format.precision),
                             application.operation});
        continue;
      }
      for (std::size_t i = 0; i < work.sources.size(); ++i) {
        const ValueInstance& operand = application.inputs[i];
        const detail::Source& source = work.sources[i];
        if (source.local) {
          auto own = home(work.tile, operand, application.operation);
          if (!own) return std::unexpected(own.error());
          reads[w].push_back(*own);
          continue;
        }
        TileBuild& build = tiles_[work.tile];
        // The cache key includes the read box, so two reads of different parts of one value get
        // separate copies.
        const auto key = std::make_pair(operand, work.reads[i]);
        if (const auto found = build.gathered.find(key); found != build.gathered.end()) {
          reads[w].push_back(found->second);
          continue;
        }
        const mid::TensorType& type = detail::type_of(graph_, operand);
        const std::uint32_t alignment = *buffer_alignment(type.format.layout);
        // assemble lays pieces out one after another, each padded to the operand's alignment, and
        // the transfers below write each piece at its own offset.
        const detail::Assembly assembly = detail::assemble(type, work.reads[i], source, alignment);
        const std::size_t target =
            add_buffer(work.tile, BufferKind::Gathered, operand, work.reads[i],
                       static_cast<std::uint32_t>(source.pieces.size()), alignment, assembly.bytes);
        build.gathered.emplace(key, target);
        for (std::size_t k = 0; k < source.pieces.size(); ++k) {
          auto from = home(source.holders[k], operand, application.operation);
          if (!from) return std::unexpected(from.error());
          transfers.push_back({0, source.holders[k], *from, work.tile, target, assembly.pieces[k].offset,
                               assembly.pieces[k].bytes, application.operation});
        }
        reads[w].push_back(target);
      }
    }
    // The stable sort groups transfers by source tile, then destination tile, keeping within each
    // pair the order in which pieces were found. All of them share next_phase_, which advances
    // once per application that moves data.
    if (!transfers.empty()) {
      std::stable_sort(transfers.begin(), transfers.end(), [](const PendingTransfer& a, const PendingTransfer& b) {
        return std::tie(a.source_tile, a.destination_tile) < std::tie(b.source_tile, b.destination_tile);
      });
      for (PendingTransfer& transfer : transfers) {
        transfer.phase = next_phase_;
        const std::size_t index = transfers_.size();
        transfers_.push_back(transfer);
        const auto add_step = [&](std::uint16_t tile) {
          PendingStep step;
          step.exchange = true;
          step.transfer = index;
          step.operation = application.operation;
          tiles_[tile].steps.push_back(std::move(step));
        };
        // A transfer between tiles gets a step on each side; one within a tile gets a single step.
        // Each touch comes before the push on its tile, so the buffer's range covers that step.
        touch(transfer.source_tile, transfer.source_buffer);
        if (transfer.destination_tile != transfer.source_tile) {
          add_step(transfer.source_tile);
          touch(transfer.destination_tile, transfer.destination_buffer);
        } else {
          touch(transfer.destination_tile, transfer.destination_buffer);
        }
        add_step(transfer.destination_tile);
      }
      ++next_phase_;
    }
    for (std::size_t w = 0; w < works->size(); ++w) {
      TileWork& work = (*works)[w];
      if (!work.call) continue;
      // Inputs are touched at this call's step, which carries gathered copies past the exchanges
      // that filled them.
      for (const std::size_t input : reads[w]) touch(work.tile, input);
      // The result buffer is created only now, so its live range starts at the call and does not
      // overlap this operation's exchanges.
      const std::size_t output =
          add_buffer(work.tile, BufferKind::Shard, application.result, work.result_box, 1, result_alignment);
      tiles_[work.tile].home.emplace(application.result, output);
      touch(work.tile, output);
      PendingStep step;
      step.operation = application.operation;
      step.call = *std::move(work.call);
      step.output = output;
      step.inputs = std::move(reads[w]);
      tiles_[work.tile].steps.push_back(std::move(step));
    }
    return {};
  }

  // Tiles with no steps and no buffers take no part. For the rest, pinned buffers are stretched to
  // the first or last step, untouched ones start at 0, and last_step is kept at least first_step
  // before memory is planned. A tile whose peak exceeds data_bytes fails, reporting the step of
  // its live bound.
  std::expected<Placement, PlacementError> finish() {
    std::vector<std::uint16_t> taking_part;
    for (std::uint16_t tile = 0; tile < config_.tile_count; ++tile) {
      TileBuild& build = tiles_[tile];
      if (build.steps.empty() && build.buffers.empty()) continue;
      taking_part.push_back(tile);
      const std::size_t last = build.steps.empty() ? 0 : build.steps.size() - 1;
      for (std::size_t i = 0; i < build.buffers.size(); ++i) {
        Buffer& buffer = build.buffers[i];
        if (build.pinned_start[i] || buffer.first_step == kUntouched) buffer.first_step = 0;
        if (build.pinned_end[i]) buffer.last_step = last;
        buffer.last_step = std::max(buffer.last_step, buffer.first_step);
      }
      // The plan's step count is the buffers' own, which gives the same bound as the program's.
      const auto [peak, bound] = detail::plan_memory(build.buffers, build.alignments);
      if (peak > config_.data_bytes) {
        return std::unexpected(PlacementError::OutOfMemory{tile, bound.step, peak, config_.data_bytes});
      }
      // gap is the planned peak minus the most bytes live at any one step.
      reports_.emplace(tile, MemoryReport{peak, bound.bytes, peak - bound.bytes});
    }
    // Rows name buffers of other tiles: every program is written before any buffer list moves out.
    std::vector<TileProgram> programs;
    for (const std::uint16_t tile : taking_part) {
      auto program = materialise(tile);
      if (!program) return std::unexpected(program.error());
      programs.push_back(*std::move(program));
    }
    Placement placement;
    for (std::size_t i = 0; i < taking_part.size(); ++i) {
      const std::uint16_t tile = taking_part[i];
      placement.tiles.push_back({std::move(programs[i]), std::move(tiles_[tile].buffers), reports_.at(tile)});
    }
    return placement;
  }

  // Absolute address of a buffer, or of a byte offset inside it, within the data region.
  std::uint32_t address(std::uint16_t tile, std::size_t buffer, std::uint64_t offset = 0) const {
    return static_cast<std::uint32_t>(config_.data_address + tiles_[tile].buffers[buffer].offset + offset);
  }

  // Row space is checked up front from the count of exchange steps, each taking kRowBytes. The
  // completion symbol is always required, the barrier symbol only when the tile has rows. Rows
  // then get consecutive addresses from row_address in step order.
  std::expected<TileProgram, PlacementError> materialise(std::uint16_t tile) {
    const TileBuild& build = tiles_[tile];
    TileProgram program{tile, {}};
    const auto rows = static_cast<std::uint64_t>(
        std::count_if(build.steps.begin(), build.steps.end(), [](const PendingStep& s) { return s.exchange; }));
    if (rows * detail::kRowBytes > config_.row_bytes) {
      return std::unexpected(PlacementError::OutOfRowSpace{tile, rows * detail::kRowBytes, config_.row_bytes});
    }
    if (auto found = check_symbol(config_.symbols, tile, "vornkit_static_complete"); !found) {
      return std::unexpected(found.error());
    }
    if (rows > 0) {
      if (auto found = check_symbol(config_.symbols, tile, "vornkit_static_worker_barrier"); !found) {
        return std::unexpected(found.error());
      }
    }
    std::uint32_t row_address = config_.row_address;
    for (const PendingStep& step : build.steps) {
      if (step.exchange) {
        const PendingTransfer& pending = transfers_[step.transfer];
        const Transfer transfer{
            pending.phase,
            pending.source_tile,
            address(pending.source_tile, pending.source_buffer),
            pending.destination_tile,
            address(pending.destination_tile, pending.destination_buffer, pending.destination_offset),
            static_cast<std::uint32_t>(pending.bytes)};
        // The planner's row must have exactly EXCHANGE_ROW_WORDS words and must not start with
        // INACTIVE_EXCHANGE_WORD, else the step's operation is reported.
        std::vector<std::uint32_t> row = exchanges_.row(transfer);
        if (row.size() != EXCHANGE_ROW_WORDS || row[0] == INACTIVE_EXCHANGE_WORD) {
          return std::unexpected(PlacementError::BadRow{tile, step.operation});
        }
        program.steps.emplace_back(ExchangeStep{row_address, std::move(row), {}});
        row_address += detail::kRowBytes;
        continue;
      }
      if (auto found = check_symbol(config_.symbols, tile, step.call.symbol); !found) {
        return std::unexpected(found.error());
      }
      // Kernel symbols are checked per step, against the same table as the fixed symbols.
      ComputeStep compute{step.call.symbol, address(tile, step.output), {}, step.call.arguments, {}};
      for (const std::size_t input : step.inputs) compute.input_addresses.push_back(address(tile, input));
      program.steps.emplace_back(std::move(compute));
    }
    return program;
  }

  const mid::MidGraph& graph_;
  const PlacementConfig& config_;
  const KernelLibrary& kernels_;
  const ExchangePlanner& exchanges_;
  bool keep_gathered_;
  // One build per configured tile, indexed by tile number.
  std::vector<TileBuild> tiles_;
  // Transfers of all tiles, indexed by PendingStep::transfer; both tiles of a cross-tile transfer
  // refer to the same entry.
  std::vector<PendingTransfer> transfers_;
  std::map<std::uint16_t, MemoryReport> reports_;
  // Phase given to the next application that has transfers.
  std::uint32_t next_phase_ = 0;
};

}  // namespace

// Config and graph are checked before any placement. The reference libraries are locals that
// outlive both runs and are used only when the config names none.
std::expected<Placement, PlacementError> place(const mid::MidGraph& graph, const PlacementConfig& config) {
  if (auto checked = detail::check_config(config); !checked) return std::unexpected(checked.error());
  if (auto verified = mid::verify(graph); !verified)
    return std::unexpected(PlacementError::InvalidGraph{verified.error()});
  const ReferenceKernelLibrary reference_kernels;
  const ReferenceExchangePlanner reference_exchanges;
  const KernelLibrary& kernels = config.kernels != nullptr ? *config.kernels : reference_kernels;
  const ExchangePlanner& exchanges = config.exchanges != nullptr ? *config.exchanges : reference_exchanges;
  // Fewer exchanges first: gathered copies kept for their later readers. Where that does not fit
  // a tile's memory, every copy serves its one operation instead.
  auto kept = Placer(graph, config, kernels, exchanges, true).run();
  // Only OutOfMemory is worth a retry; success or any other error returns the first run as is.
  if (kept || !std::holds_alternative<PlacementError::OutOfMemory>(kept.error().alternative)) return kept;
  auto single = Placer(graph, config, kernels, exchanges, false).run();
  // If the retry fails too, the first run's error is the one reported.
  return single ? single : kept;
}

}  // namespace vorn_codegen::place

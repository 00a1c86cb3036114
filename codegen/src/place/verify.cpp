/*
 * Checks a finished placement by working out again what each tile must compute and replaying every
 * tile's program on a model of its memory. verify first checks the configuration and the graph. It
 * then picks the configured kernel library and exchange planner, or the reference ones, and runs a
 * Verifier. run unrolls the graph and plans each application, which gives each tile its queue of
 * expected kernel calls in order. check_tiles then checks tile order, buffer bounds, overlaps,
 * memory reports and exchange rows. run_tiles places the graph inputs, then interleaves compute
 * steps with exchanges in phase order while tracking what each byte range holds. Last,
 * check_outputs requires every output shard to end up in its shard buffer. The first violation
 * found is returned.
 */
#include "vorn/codegen/place/verify.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "schedule.hpp"
#include "vorn/codegen/mid/cost.hpp"
#include "vorn/codegen/mid/verify.hpp"

namespace vorn_codegen::place {
namespace {

using detail::TileWork;
using Failure = std::unexpected<PlacementViolation>;

// What one byte range of a tile holds: `bytes` bytes of `box` of `value`.
struct Held {
  // Equality compares the byte count, the instance and the box. Content matches only when it was
  // written as exactly that piece of exactly that value.
  std::uint64_t bytes;
  ValueInstance value;
  ElementBox box;
  friend bool operator==(const Held&, const Held&) = default;
};

// A tile's memory, by the start address of each range written.
class Memory {
 public:
  // A partial overwrite drops the old range completely instead of trimming it. An earlier range
  // that runs into `address` is erased, as is every range that starts inside [address, end), and
  // then the new range is recorded.
  void write(std::uint32_t address, Held held) {
    const std::uint64_t end = address + held.bytes;
    auto it = ranges_.upper_bound(address);
    if (it != ranges_.begin()) {
      auto before = std::prev(it);
      if (before->first + before->second.bytes > address) ranges_.erase(before);
    }
    for (it = ranges_.lower_bound(address); it != ranges_.end() && it->first < end;) it = ranges_.erase(it);
    ranges_.insert_or_assign(address, std::move(held));
  }
  // Finds only a range that starts exactly at `address`, so a read from the middle of a range
  // gives null. Addresses above 32 bits never match, even though the cast would fold them onto a
  // low key.
  [[nodiscard]] const Held* at(std::uint64_t address) const {
    const auto found = ranges_.find(static_cast<std::uint32_t>(address));
    return found == ranges_.end() || address > 0xffffffffu ? nullptr : &found->second;
  }

 private:
  std::map<std::uint32_t, Held> ranges_;
};

// A planned kernel call for one tile, kept with the index of the application that produced it.
struct Expected {
  std::size_t application;
  TileWork work;
};

class Verifier {
 public:
  Verifier(const Placement& placement, const mid::MidGraph& graph, const PlacementConfig& config,
           const KernelLibrary& kernels, const ExchangePlanner& exchanges)
      : placement_(placement), graph_(graph), config_(config), kernels_(kernels), exchanges_(exchanges) {}

  std::expected<void, PlacementViolation> run() {
    // Unrolls with the same operation limit as the configuration, so the schedule is the one the
    // placement should have been built from.
    auto schedule = detail::unroll(graph_, config_.max_unrolled_operations);
    if (!schedule) return Failure(PlacementViolation::Unplaceable{schedule.error()});
    schedule_ = *std::move(schedule);
    for (std::size_t a = 0; a < schedule_.applications.size(); ++a) {
      auto works = detail::plan_application(schedule_.applications[a], graph_, config_, kernels_);
      if (!works) return Failure(PlacementViolation::Unplaceable{works.error()});
      for (TileWork& work : *works) {
        // Only work that has a call is queued, because a rearrangement without a call has no
        // compute step. Each tile's queue follows application order, and its compute steps must
        // consume the queue in that order.
        if (work.call) expected_[work.tile].push_back({a, std::move(work)});
      }
    }
    if (auto checked = check_tiles(); !checked) return checked;
    if (auto ran = run_tiles(); !ran) return ran;
    return check_outputs();
  }

 private:
  // The sum is done in 64 bits so that a large offset cannot wrap past the top of the data region.
  std::uint64_t base(const Buffer& buffer) const { return std::uint64_t{config_.data_address} + buffer.offset; }

  std::expected<void, PlacementViolation> check_tiles() {
    std::optional<std::uint16_t> previous;
    for (const TilePlacement& tile : placement_.tiles) {
      const std::uint16_t number = tile.program.tile;
      // Tile numbers must rise strictly and stay below tile_count. For example, 0, 2, 5 passes,
      // but 0, 2, 2 fails at the second 2.
      if ((previous && number <= *previous) || number >= config_.tile_count) {
        return Failure(PlacementViolation::TileOrder{number});
      }
      previous = number;
      const std::vector<Buffer>& buffers = tile.buffers;
      // For an empty program this is 0, so any buffer there must have last_step 0.
      const std::size_t last = tile.program.steps.empty() ? 0 : tile.program.steps.size() - 1;
      for (std::size_t i = 0; i < buffers.size(); ++i) {
        const Buffer& b = buffers[i];
        const std::optional<std::uint32_t> alignment =
            b.value.value.index() < graph_.values.size()
                ? buffer_alignment(detail::type_of(graph_, b.value).format.layout)
                : std::nullopt;
        // A buffer must sit at an offset aligned for its value and lie inside the data region,
        // with first_step no later than last_step and within the program. A value index outside
        // the graph counts as misplaced. The size check subtracts instead of adding so that the
        // sum cannot overflow.
        if (!alignment || b.offset % *alignment != 0 || b.offset > config_.data_bytes ||
            b.bytes > config_.data_bytes - b.offset || b.first_step > b.last_step || b.last_step > last) {
          return Failure(PlacementViolation::Misplaced{number, i});
        }
      }
      for (std::size_t i = 0; i < buffers.size(); ++i) {
        for (std::size_t j = i + 1; j < buffers.size(); ++j) {
          const Buffer& a = buffers[i];
          const Buffer& b = buffers[j];
          // Lifetimes are inclusive at both ends. For example, bytes [0,64) over steps 0–3 and
          // bytes [32,96) over steps 4–6 do not clash. Zero-byte buffers never clash.
          const bool together = a.first_step <= b.last_step && b.first_step <= a.last_step;
          const bool apart = a.offset + a.bytes <= b.offset || b.offset + b.bytes <= a.offset;
          if (together && !apart && a.bytes > 0 && b.bytes > 0)
            return Failure(PlacementViolation::Overlap{number, i, j});
        }
      }
      const std::uint64_t peak = detail::peak(buffers);
      const std::uint64_t bound = detail::live_bound(buffers, tile.program.steps.size()).bytes;
      // The report must match the recomputed values exactly, where gap is peak minus bound,
      // floored at zero. For example, a peak of 96 and a bound of 80 give a gap of 16.
      if (tile.report != MemoryReport{peak, bound, peak - std::min(peak, bound)}) {
        return Failure(PlacementViolation::Report{number});
      }
      // Rows: inside the row region, word aligned, and one row per address.
      std::map<std::uint32_t, const std::vector<std::uint32_t>*> rows;
      for (std::size_t s = 0; s < tile.program.steps.size(); ++s) {
        const auto* exchange = std::get_if<ExchangeStep>(&tile.program.steps[s].alternative);
        if (exchange == nullptr) continue;
        // A row must be 4-byte aligned, and its kRowBytes bytes must fit inside the row region. An
        // address used again must carry an identical row.
        const bool inside = exchange->address % 4 == 0 && exchange->address >= config_.row_address &&
                            std::uint64_t{exchange->address} + detail::kRowBytes <=
                                std::uint64_t{config_.row_address} + config_.row_bytes;
        const auto [at, fresh] = rows.emplace(exchange->address, &exchange->row);
        if (!inside || (!fresh && *at->second != exchange->row))
          return Failure(PlacementViolation::RowOutside{number, s});
      }
      // The map is sorted by address, so comparing neighbours is enough to show that distinct rows
      // are at least kRowBytes apart. This failure reports step 0 because it belongs to no single
      // step.
      for (auto it = rows.begin(); it != rows.end() && std::next(it) != rows.end(); ++it) {
        if (it->first + detail::kRowBytes > std::next(it)->first) {
          return Failure(PlacementViolation::RowOutside{number, 0});
        }
      }
    }
    return {};
  }

  // The buffer of tile `t` live at `step` that holds [address, address + bytes).
  bool inside_live(const TilePlacement& tile, std::size_t step, std::uint64_t address, std::uint64_t bytes) const {
    // A step is live at both first_step and last_step, and one buffer must cover the whole range;
    // a range spread over two adjacent buffers fails.
    return std::any_of(tile.buffers.begin(), tile.buffers.end(), [&](const Buffer& b) {
      return b.first_step <= step && step <= b.last_step && base(b) <= address && address + bytes <= base(b) + b.bytes;
    });
  }

  const Buffer* shard_buffer(const TilePlacement& tile, const ValueInstance& value) const {
    for (const Buffer& b : tile.buffers) {
      // The first Shard buffer for the instance, or null if none exists. Gathered buffers are
      // never returned.
      if (b.kind == BufferKind::Shard && b.value == value) return &b;
    }
    return nullptr;
  }

  std::expected<void, PlacementViolation> compute(std::size_t t, std::size_t step) {
    const TilePlacement& tile = placement_.tiles[t];
    const std::uint16_t number = tile.program.tile;
    const auto& compute = std::get<ComputeStep>(tile.program.steps[step].alternative);
    std::vector<Expected>& queue = expected_[number];
    std::size_t& next = next_call_[number];
    // A compute step after the tile's queue is used up has no planned call, so it is unexpected.
    if (next >= queue.size()) return Failure(PlacementViolation::UnexpectedStep{number, step});
    const Expected& expected = queue[next++];
    const detail::Application& application = schedule_.applications[expected.application];
    const TileWork& work = expected.work;
    // The symbol and arguments must equal the planned call's, and there must be one input address
    // for each planned read.
    if (compute.symbol != work.call->symbol || compute.arguments != work.call->arguments ||
        compute.input_addresses.size() != work.reads.size()) {
      return Failure(PlacementViolation::UnexpectedStep{number, step});
    }
    for (std::size_t k = 0; k < work.reads.size(); ++k) {
      const ValueInstance& operand = application.inputs[k];
      const mid::TensorType& type = detail::type_of(graph_, operand);
      // Rebuilds the layout the placement should have used for this operand, such as a single
      // shard or several gathered pieces placed back to back.
      const detail::Assembly assembly =
          detail::assemble(type, work.reads[k], work.sources[k], *buffer_alignment(type.format.layout));
      const std::uint64_t address = compute.input_addresses[k];
      const detail::Piece& end = assembly.pieces.back();
      // The span from the input address to the end of the last piece must lie in one live buffer.
      if (!inside_live(tile, step, address, end.offset + end.bytes)) {
        return Failure(PlacementViolation::OutsideBuffer{number, step, compute.input_addresses[k]});
      }
      for (const detail::Piece& piece : assembly.pieces) {
        const Held* held = memory_[t].at(address + piece.offset);
        // Each piece must have been written whole, at its own offset, as the expected box of this
        // operand.
        if (held == nullptr || *held != Held{piece.bytes, operand, piece.box}) {
          return Failure(PlacementViolation::WrongContent{number, step, k});
        }
      }
    }
    const mid::TensorType& result = detail::type_of(graph_, application.result);
    const std::uint64_t bytes = data_bytes(work.result_box, result.format.precision);
    if (!inside_live(tile, step, compute.output_address, bytes)) {
      return Failure(PlacementViolation::OutsideBuffer{number, step, compute.output_address});
    }
    // The result is recorded as written, which replaces any content it overlaps.
    memory_[t].write(compute.output_address, {bytes, application.result, work.result_box});
    return {};
  }

  std::expected<void, PlacementViolation> run_tiles() {
    const std::size_t count = placement_.tiles.size();
    // Each tile starts with empty memory.
    memory_.assign(count, Memory{});
    std::map<std::uint16_t, std::size_t> position;
    for (std::size_t t = 0; t < count; ++t) position.emplace(placement_.tiles[t].program.tile, t);
    // Every graph input starts in its shard buffer on each tile that has one, and holds that
    // buffer's element box.
    for (const ValueInstance& input : schedule_.inputs) {
      for (std::size_t t = 0; t < count; ++t) {
        const Buffer* buffer = shard_buffer(placement_.tiles[t], input);
        if (buffer == nullptr) continue;
        const mid::TensorType& type = detail::type_of(graph_, input);
        memory_[t].write(static_cast<std::uint32_t>(base(*buffer)),
                         {data_bytes(buffer->elements, type.format.precision), input, buffer->elements});
      }
    }
    std::vector<std::size_t> cursor(count, 0);
    std::vector<std::vector<std::optional<Transfer>>> decoded(count);
    for (std::size_t t = 0; t < count; ++t) {
      const auto& steps = placement_.tiles[t].program.steps;
      decoded[t].resize(steps.size());
      for (std::size_t s = 0; s < steps.size(); ++s) {
        const auto* exchange = std::get_if<ExchangeStep>(&steps[s].alternative);
        if (exchange == nullptr) continue;
        // Every exchange row is decoded once, before the replay. Each row must decode to a
        // transfer that this tile sends or receives.
        decoded[t][s] = exchanges_.transfer(exchange->row);
        const std::uint16_t number = placement_.tiles[t].program.tile;
        if (!decoded[t][s] || (decoded[t][s]->source_tile != number && decoded[t][s]->destination_tile != number)) {
          return Failure(PlacementViolation::BadExchange{number, s});
        }
      }
    }
    // Each round runs every tile's compute steps up to its next exchange, then takes the smallest
    // phase among the exchanges now at the front. The loop ends when no tile has steps left.
    while (true) {
      std::optional<std::uint32_t> phase;
      for (std::size_t t = 0; t < count; ++t) {
        const auto& steps = placement_.tiles[t].program.steps;
        for (; cursor[t] < steps.size() && !decoded[t][cursor[t]]; ++cursor[t]) {
          if (auto done = compute(t, cursor[t]); !done) return done;
        }
        if (cursor[t] < steps.size())
          phase = std::min(phase.value_or(decoded[t][cursor[t]]->phase), decoded[t][cursor[t]]->phase);
      }
      if (!phase) break;
      // Every row of this phase at the front of its tile, with where it runs.
      struct Occurrence {
        std::size_t tile;
        std::size_t step;
      };
      struct Sides {
        std::vector<Occurrence> source;
        std::vector<Occurrence> destination;
      };
      std::map<Transfer, Sides> batch;
      for (std::size_t t = 0; t < count; ++t) {
        const std::uint16_t number = placement_.tiles[t].program.tile;
        // Takes the run of front exchanges of this phase on each tile and groups them by transfer.
        // A tile that both sends and receives a transfer is listed on both sides.
        for (; cursor[t] < decoded[t].size() && decoded[t][cursor[t]] && decoded[t][cursor[t]]->phase == *phase;
             ++cursor[t]) {
          const Transfer& transfer = *decoded[t][cursor[t]];
          Sides& sides = batch[transfer];
          if (transfer.source_tile == number) sides.source.push_back({t, cursor[t]});
          if (transfer.destination_tile == number) sides.destination.push_back({t, cursor[t]});
        }
      }
      std::vector<std::pair<const Transfer*, Held>> moves;
      for (const auto& [transfer, sides] : batch) {
        // Each transfer needs at least one source occurrence and as many destination occurrences
        // as source ones. For example, one source with no destination is unmatched. Only the first
        // occurrence on each side is then used.
        if (sides.source.size() != sides.destination.size() || sides.source.empty()) {
          const Occurrence& at = sides.source.empty() ? sides.destination.front() : sides.source.front();
          return Failure(PlacementViolation::UnmatchedExchange{placement_.tiles[at.tile].program.tile, at.step});
        }
        const Occurrence& from = sides.source.front();
        const TilePlacement& source = placement_.tiles[from.tile];
        // The source must hold a range that starts exactly at the source address and has exactly
        // the transfer's size, because the whole Held record is copied.
        const Held* held = memory_[from.tile].at(transfer.source_address);
        if (!inside_live(source, from.step, transfer.source_address, transfer.bytes) || held == nullptr ||
            held->bytes != transfer.bytes) {
          return Failure(PlacementViolation::BadExchange{source.program.tile, from.step});
        }
        // All reads in the phase are gathered before any write, so every transfer sees memory as
        // it was before the phase and not the writes of another transfer.
        moves.emplace_back(&transfer, *held);
      }
      for (auto& [transfer, held] : moves) {
        const Occurrence& to = batch.at(*transfer).destination.front();
        const TilePlacement& destination = placement_.tiles[to.tile];
        if (!inside_live(destination, to.step, transfer->destination_address, transfer->bytes)) {
          return Failure(
              PlacementViolation::OutsideBuffer{destination.program.tile, to.step, transfer->destination_address});
        }
        memory_[to.tile].write(transfer->destination_address, std::move(held));
      }
    }
    // Every planned call must have run. A tile whose program stops early fails here.
    for (const auto& [tile, queue] : expected_) {
      if (next_call_[tile] != queue.size()) return Failure(PlacementViolation::MissingStep{tile});
    }
    return {};
  }

  std::expected<void, PlacementViolation> check_outputs() {
    for (const ValueInstance& output : schedule_.outputs) {
      const mid::TensorType& type = detail::type_of(graph_, output);
      for (std::uint16_t tile = 0; tile < config_.tile_count; ++tile) {
        // Tiles outside the output's group get an empty box and are skipped.
        const ElementBox box = shard_box(type, tile);
        if (box.empty()) continue;
        const auto found = std::find_if(placement_.tiles.begin(), placement_.tiles.end(),
                                        [&](const TilePlacement& t) { return t.program.tile == tile; });
        const Buffer* buffer = found == placement_.tiles.end() ? nullptr : shard_buffer(*found, output);
        // The index is used only when a buffer was found, so its value for a missing tile does not
        // matter.
        const std::size_t t = static_cast<std::size_t>(found - placement_.tiles.begin());
        const Held* held = buffer == nullptr ? nullptr : memory_[t].at(base(*buffer));
        // The shard buffer must start with exactly the tile's shard box of this output and its
        // full byte count.
        if (held == nullptr || *held != Held{data_bytes(box, type.format.precision), output, box}) {
          return Failure(PlacementViolation::MissingOutput{tile, output.value});
        }
      }
    }
    return {};
  }

  const Placement& placement_;
  const mid::MidGraph& graph_;
  const PlacementConfig& config_;
  const KernelLibrary& kernels_;
  const ExchangePlanner& exchanges_;
  detail::Schedule schedule_;
  std::map<std::uint16_t, std::vector<Expected>> expected_;
  std::map<std::uint16_t, std::size_t> next_call_;
  std::vector<Memory> memory_;
};

}  // namespace

std::expected<void, PlacementViolation> verify(const Placement& placement, const mid::MidGraph& graph,
                                               const PlacementConfig& config) {
  // The configuration is checked before the graph. Either failure is wrapped as Unplaceable, the
  // graph's violation inside InvalidGraph.
  if (auto checked = detail::check_config(config); !checked) {
    return Failure(PlacementViolation::Unplaceable{checked.error()});
  }
  if (auto verified = mid::verify(graph); !verified) {
    return Failure(PlacementViolation::Unplaceable{PlacementError::InvalidGraph{verified.error()}});
  }
  // The reference library and planner are locals, so they stay alive for the whole verification
  // run below.
  const ReferenceKernelLibrary reference_kernels;
  const ReferenceExchangePlanner reference_exchanges;
  const KernelLibrary& kernels = config.kernels != nullptr ? *config.kernels : reference_kernels;
  const ExchangePlanner& exchanges = config.exchanges != nullptr ? *config.exchanges : reference_exchanges;
  return Verifier(placement, graph, config, kernels, exchanges).run();
}

}  // namespace vorn_codegen::place

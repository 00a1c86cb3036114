/*
 * Builds the identifiers of lowered values and writes every mid-level record as text.
 * LoweringState hands out value numbers in creation order and keeps working past its limit,
 * marking itself exhausted. Each stream operator writes a record in a struct-like form, and each
 * to_string form is that operator's output. Loop bodies are written inline by write_region, which
 * keeps a work list of open regions, so a deeply nested graph needs no deeper native stack than a
 * flat one.
 */
#include "vorn/codegen/mid/model.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "lowering.hpp"
#include "vorn/codegen/mid/dump.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::mid {

using vorn::support::list;
using vorn::support::to_string_via_stream;

// The limit is clamped to between 1 and kMaxValues. With 0 the limit becomes 1, so value() can
// always fall back to value_limit_ - 1, and no number ever reaches kMaxValues, which ScopeMap
// reserves as kAbsent.
LoweringState::LoweringState(std::size_t value_limit) noexcept
    : value_limit_(std::clamp<std::size_t>(value_limit, 1, kMaxValues)) {}

MidValueId LoweringState::value(graph::ValueId origin, TensorType tensor_type) {
  std::size_t number = values_.size();
  // Past the limit the record is still appended, but it reuses the last allowed number and
  // exhausted_ is set. For example, with a limit of 3 the fourth call sees size 3 and returns
  // number 2 again.
  if (number >= value_limit_) {
    exhausted_ = true;
    number = value_limit_ - 1;
  }
  const MidValueId id{static_cast<std::uint32_t>(number)};
  values_.emplace_back(id, std::move(tensor_type), origin);  // in place: no record is copied
  return id;
}

std::ostream& operator<<(std::ostream& out, MidValueId id) { return out << "MidValueId(" << id.index() << ')'; }

std::ostream& operator<<(std::ostream& out, const MidValue& value) {
  return out << "MidValue { id: " << value.id << ", tensor_type: " << value.tensor_type << ", origin: " << value.origin
             << " }";
}

std::ostream& operator<<(std::ostream& out, const MidInput& input) {
  return out << "MidInput { name: " << vorn::support::quoted(input.name) << ", kind: " << input.kind
             << ", value: " << input.value << " }";
}

namespace {

// The text of a loop record up to its body.
void write_repeat_head(std::ostream& out, const MidRepeat& repeat) {
  // Writes each iterated input's sequence in its own brackets, so that iterated_inputs comes out
  // as a bracketed list of bracketed lists.
  const auto sequence = [](std::ostream& o, const auto& ids) { o << '[' << list(ids) << ']'; };
  out << "MidRepeat { count: " << repeat.count << ", carried_inputs: " << repeat.carried_inputs
      << ", invariant_inputs: " << repeat.invariant_inputs << ", iterated_inputs: ["
      << list(repeat.iterated_inputs, sequence) << "], body: ";
}

// The text of an operation up to its kind, and from its kind on.
void write_operation_head(std::ostream& out, const MidOperation& operation) {
  out << "MidOperation { source: " << vorn::support::maybe(operation.source) << ", inputs: [" << list(operation.inputs)
      << "], results: [" << list(operation.results) << "], kind: ";
}

void write_operation_tail(std::ostream& out, const MidOperation& operation) {
  out << ", estimated_cost: " << operation.estimated_cost << " }";
}

// A region with every loop body nested in it written in place, from a work list of open regions
// rather than by recursion, so that any depth takes the same native stack.
void write_region(std::ostream& out, const MidRegion& outermost) {
  // One region being written. `next` is the index of its next operation to write, and `loop` is
  // the operation whose tail is written once this body closes.
  struct Open {
    const MidRegion* region;
    const MidOperation* loop;  // the operation whose body this is; null for the outermost
    std::size_t next = 0;
  };
  std::vector<Open> open;
  // Writes the region's opening text now. Its yields, its cost and the closing brace are written
  // when its entry is popped.
  const auto enter = [&](const MidRegion& region, const MidOperation* loop) {
    out << "MidRegion { arguments: [" << list(region.arguments) << "], operations: [";
    open.push_back({&region, loop});
  };
  enter(outermost, nullptr);
  while (!open.empty()) {
    Open& top = open.back();
    const MidRegion& region = *top.region;
    // Every operation of the region has been written. The region closes, and if it is a loop body,
    // the loop's record and its operation close too.
    if (top.next == region.operations.size()) {
      out << "], yields: [" << list(region.yields) << "], estimated_cost: " << region.estimated_cost << " }";
      const MidOperation* loop = top.loop;
      open.pop_back();
      if (loop != nullptr) {
        // Matches the "Repeat(" and "MidRepeat {" written when the loop's operation was entered.
        out << " })";  // closes the loop record and its kind
        write_operation_tail(out, *loop);
      }
      continue;
    }
    if (top.next != 0) out << ", ";
    // `next` advances before enter() can push. Pushing may reallocate `open` and leave `top`
    // dangling, and `top` is not read after that.
    const MidOperation& operation = region.operations[top.next++];
    write_operation_head(out, operation);
    // For a loop, only the operation head and the loop head are written here. The operation tail
    // waits until the body's entry is popped.
    if (const auto* repeat = std::get_if<MidRepeat>(&operation.kind.alternative)) {
      out << "Repeat(";
      write_repeat_head(out, *repeat);
      enter(*repeat->body, &operation);
    } else {
      out << operation.kind;
      write_operation_tail(out, operation);
    }
  }
}

}  // namespace

// Each form below writes its own fields and hands any body to write_region, so none of them
// recurses once per level.
std::ostream& operator<<(std::ostream& out, const MidRepeat& repeat) {
  // The closing " }" matches the "MidRepeat {" that write_repeat_head opens.
  write_repeat_head(out, repeat);
  write_region(out, *repeat.body);
  return out << " }";
}

std::ostream& operator<<(std::ostream& out, const MidOperationKind& kind) {
  using K = MidOperationKind;
  // A Repeat alternative goes through the MidRepeat operator, so its body is also written by
  // write_region rather than by recursing here.
  std::visit(
      vorn::support::overloaded{
          [&](const K::Kernel& kernel) { out << "Kernel(" << kernel << ')'; },
          [&](const K::CastPrecision& cast) {
            out << "CastPrecision { from: " << cast.from << ", to: " << cast.to << " }";
          },
          [&](const K::Rearrange& move) { out << "Rearrange { from: " << move.from << ", to: " << move.to << " }"; },
          [&](const K::Repeat& loop) { out << "Repeat(" << loop << ')'; },
      },
      kind.alternative);
  return out;
}

std::ostream& operator<<(std::ostream& out, const MidOperation& operation) {
  write_operation_head(out, operation);
  out << operation.kind;
  write_operation_tail(out, operation);
  return out;
}

std::ostream& operator<<(std::ostream& out, const MidRegion& region) {
  write_region(out, region);
  return out;
}

std::ostream& operator<<(std::ostream& out, const LoweringConfig& config) {
  // Each entry of config.inputs is written as "key: value" inside braces.
  const auto input = [](std::ostream& o, const auto& entry) { o << entry.first << ": " << entry.second; };
  return out << "LoweringConfig { tile_count: " << config.tile_count << ", inputs: {" << list(config.inputs, input)
             << "}, gemm_precisions: [" << list(config.gemm_precisions) << "] }";
}

std::ostream& operator<<(std::ostream& out, const LoweringError& error) {
  using E = LoweringError;
  std::visit(vorn::support::overloaded{
                 [&](const E::EmptyTileGroup&) { out << "EmptyTileGroup"; },
                 [&](const E::MissingInputType& e) { out << "MissingInputType(" << e.value << ')'; },
                 [&](const E::MissingShape& e) { out << "MissingShape(" << e.value << ')'; },
                 [&](const E::NoCandidate& e) { out << "NoCandidate(" << e.operation << ')'; },
                 [&](const E::UnknownValue& e) { out << "UnknownValue(" << e.value << ')'; },
                 [&](const E::MalformedOperation& e) { out << "MalformedOperation(" << e.operation << ')'; },
                 [&](const E::TooManyValues&) { out << "TooManyValues"; },
                 [&](const E::LoopTooDeep& e) { out << "LoopTooDeep(" << e.operation << ')'; },
             },
             error.alternative);
  return out;
}

// Every to_string form below returns exactly what the matching stream operator writes.
std::string to_string(MidValueId id) { return to_string_via_stream(id); }
std::string to_string(const MidValue& value) { return to_string_via_stream(value); }
std::string to_string(const MidInput& input) { return to_string_via_stream(input); }
std::string to_string(const MidRepeat& repeat) { return to_string_via_stream(repeat); }
std::string to_string(const MidOperationKind& kind) { return to_string_via_stream(kind); }
std::string to_string(const MidOperation& operation) { return to_string_via_stream(operation); }
std::string to_string(const MidRegion& region) { return to_string_via_stream(region); }
std::string to_string(const LoweringConfig& config) { return to_string_via_stream(config); }
std::string to_string(const LoweringError& error) { return to_string_via_stream(error); }

namespace detail {

// Written in the form shown in lowering.hpp, for example Plan { kernel: ..., inputs: [...],
// output: ... }.
std::ostream& operator<<(std::ostream& out, const Plan& plan) {
  return out << "Plan { kernel: " << plan.kernel << ", inputs: [" << list(plan.inputs) << "], output: " << plan.output
             << " }";
}

}  // namespace detail

}  // namespace vorn_codegen::mid

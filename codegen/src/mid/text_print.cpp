// The printer of the lowered graph's text. Loop bodies are written with an explicit stack, so a
// nest of any depth costs the size of its text and no call depth.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "format_text.hpp"
#include "vorn/codegen/mid/text.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::mid {
namespace {

using vorn::support::Indented;
using vorn::support::list;

// Writes `$` and the index, the form read_name reads.
void name(std::ostream& out, MidValueId id) { out << '$' << id.index(); }

// Writes the names inside parentheses, the form read_references reads.
void names(std::ostream& out, std::span<const MidValueId> ids) { out << '(' << list(ids, name) << ')'; }

void write_precision(std::ostream& out, const Precision& precision) {
  if (const auto* f8 = std::get_if<Precision::F8F143>(&precision.alternative)) {
    // The int8 scale is widened to int so it prints as a number rather than as a character.
    out << "F8F143(" << static_cast<int>(f8->scale) << ')';
  } else {
    out << precision;  // F16, F32
  }
}

// Any order that is not an AmpOrder prints as RowMajor.
void write_order(std::ostream& out, const ElementOrder& order) {
  const auto* amp = std::get_if<AmpOrder>(&order.alternative);
  if (amp == nullptr) {
    out << "RowMajor";
    return;
  }
  std::visit(vorn::support::overloaded{
                 [&](const AmpOrder::Left& o) { out << "Left(" << o.inner << ')'; },
                 [&](const AmpOrder::Right& o) { out << "Right(" << o.inner << ',' << o.columns << ')'; },
                 [&](const AmpOrder::Output& o) { out << "Output(" << o.columns << ')'; },
             },
             amp->alternative);
}

void write_storage(std::ostream& out, const Storage& storage) {
  if (const auto* interleaved = std::get_if<Storage::Interleaved>(&storage.alternative)) {
    out << "Interleaved(" << interleaved->grain_bytes << ')';
  } else {
    out << "Contiguous";
  }
}

// The constructor call that makes `layout` (chosen by its element order, as the dump chooses),
// or the layout in full.
void write_layout(std::ostream& out, const Layout& layout) {
  // Each shorthand is written only if the layout equals what its constructor makes from this
  // sharding or order and tile count. Otherwise control falls through to the full form, so fields
  // the shorthand does not carry are never lost.
  const std::uint16_t tiles = layout.tile_count;
  const auto* amp = std::get_if<AmpOrder>(&layout.order.alternative);
  if (amp == nullptr) {
    if (layout == row_major(layout.sharding, tiles)) {
      out << "row_major(" << layout.sharding << ',' << tiles << ')';
      return;
    }
  } else if (const auto* left = std::get_if<AmpOrder::Left>(&amp->alternative)) {
    if (layout == amp_left(left->inner, tiles)) {
      out << "amp_left(" << left->inner << ',' << tiles << ')';
      return;
    }
  } else if (const auto* right = std::get_if<AmpOrder::Right>(&amp->alternative)) {
    if (layout == amp_right(right->inner, tiles)) {
      out << "amp_right(" << right->inner << ',' << tiles << ')';
      return;
    }
  } else if (layout == amp_output(tiles)) {
    out << "amp_output(" << tiles << ')';
    return;
  }
  // The full form lists order, sharding, tile count, storage and alignment, in the order
  // read_full_layout reads them.
  out << "layout(";
  write_order(out, layout.order);
  out << ',' << layout.sharding << ',' << tiles << ',';
  write_storage(out, layout.storage);
  out << ',' << layout.alignment << ')';
}

}  // namespace

namespace detail {

// A Repeat writes only its header line here; its body and yield are written by write_operations.
void write_kind(std::ostream& out, const MidOperationKind& kind) {
  using K = MidOperationKind;
  std::visit(vorn::support::overloaded{
                 [&](const K::Kernel& kernel) {
                   std::visit(vorn::support::overloaded{
                                  [&](const MidKernel::Gemm& gemm) {
                                    out << "Gemm(";
                                    write_precision(out, gemm.multiply);
                                    out << ", acc " << gemm.accumulate << ')';
                                  },
                                  [&](const MidKernel::Gelu&) { out << "Gelu"; },
                                  [&](const MidKernel::Add&) { out << "Add"; },
                                  [&](const MidKernel::FlashAttention& attention) {
                                    out << "FlashAttention(acc " << attention.accumulate << ')';
                                  },
                              },
                              kernel.alternative);
                 },
                 [&](const K::CastPrecision& cast) {
                   out << "CastPrecision ";
                   write_precision(out, cast.from);
                   out << " -> ";
                   write_precision(out, cast.to);
                 },
                 [&](const K::Rearrange& move) {
                   out << "Rearrange ";
                   write_layout(out, move.from);
                   out << " -> ";
                   write_layout(out, move.to);
                 },
                 [&](const K::Repeat& loop) {
                   // Each iterated sequence goes in its own brackets, as read_repeat reads them
                   // until no '[' follows.
                   out << "Repeat x" << loop.count << " carried " << loop.carried_inputs << " invariant "
                       << loop.invariant_inputs;
                   if (!loop.iterated_inputs.empty()) {
                     out << " iterating";
                     for (const auto& sequence : loop.iterated_inputs) {
                       out << " [" << list(sequence, name) << ']';
                     }
                   }
                 },
             },
             kind.alternative);
}

}  // namespace detail

namespace {

void write_operation(std::ostream& out, const MidOperation& operation) {
  // Results come first, followed by " = ".
  if (!operation.results.empty()) out << list(operation.results, name) << " = ";
  detail::write_kind(out, operation.kind);
  out << ' ';
  names(out, operation.inputs);
  // Two spaces precede "cost" and "for".
  out << "  cost " << operation.estimated_cost;
  if (operation.source) out << "  for @" << operation.source->number();
  out << '\n';
}

// One level of the nest being written: its operations, the next one to write, and the body they
// belong to (none at the top).
struct Level {
  // Points into the graph being printed, so the graph must outlive the write.
  const MidOperationList* operations;
  std::size_t next = 0;
  const MidRegion* body = nullptr;
};

// An operation at depth d is indented 4d; its body's own lines (`body`, `yield`) 4d + 2.
void write_operations(std::ostream& out, const MidOperationList& top) {
  // The stack starts with the top list only, whose body is null, so no yield is written for it.
  std::vector<Level> nest{Level{&top}};
  while (!nest.empty()) {
    // Built afresh each pass, since the depth changes as levels are pushed and popped.
    const Indented at(out, 2 * (nest.size() - 1));
    Level& level = nest.back();
    if (level.next == level.operations->size()) {
      if (level.body != nullptr) {
        // Inside one loop the nest size is 2, giving 1 unit. That matches the loop's body line,
        // which the enclosing level wrote with at.nested().
        Indented(out, 2 * (nest.size() - 2) + 1).line() << "yield ";
        names(out, level.body->yields);
        out << '\n';
      }
      nest.pop_back();
      continue;
    }
    // next is advanced before the body is pushed, so when the body's level pops, its parent
    // resumes after the loop.
    const MidOperation& operation = (*level.operations)[level.next++];
    write_operation(at.line(), operation);
    if (const auto* loop = std::get_if<MidRepeat>(&operation.kind.alternative)) {
      const MidRegion& body = *loop->body;
      at.nested().line() << "body ";
      names(out, body.arguments);
      out << "  cost " << body.estimated_cost << '\n';
      // `level` is not used after this push, which can move the vector's elements.
      nest.push_back(Level{&body.operations, 0, &body});
    }
  }
}

// Prints into a string through an AppendBuffer stream buffer, so both string overloads share the
// stream printers.
template <class T>
std::string printed(const T& value) {
  std::string text;
  vorn::support::AppendBuffer buffer(text);
  std::ostream out(&buffer);
  print(out, value);
  return text;
}

}  // namespace

std::ostream& print(std::ostream& out, const TensorFormat& format) {
  write_precision(out, format.precision);
  out << ':';
  write_layout(out, format.layout);
  return out;
}

std::string print(const TensorFormat& format) { return printed(format); }

std::ostream& print(std::ostream& out, const MidGraph& graph) {
  // The header, inputs and values are written in the order the parser expects, then operations,
  // then outputs.
  out << "vorn.mid 1\ncost " << graph.estimated_cost << '\n';
  for (const MidInput& input : graph.inputs) {
    out << "input " << vorn::support::quoted(input.name) << ' ' << input.kind << ' ';
    name(out, input.value);
    out << '\n';
  }
  for (const MidValue& value : graph.values) {
    out << "value ";
    name(out, value.id);
    out << " [" << list(value.tensor_type.shape.dimensions) << "] ";
    print(out, value.tensor_type.format);
    // The origin is written after '%', where read_value reads it back.
    out << " of %" << value.origin.number() << '\n';
  }
  write_operations(out, graph.operations);
  out << "outputs ";
  names(out, graph.outputs);
  return out << '\n';
}

std::string print(const MidGraph& graph) { return printed(graph); }

}  // namespace vorn_codegen::mid

/*
 * Text forms for the layout and precision types, used by the lowered dump and by decision tables.
 * Each `operator<<` writes a variant's alternative by name, with its fields in braces, and
 * `Layout` nests `ElementOrder`, `AmpOrder` and `Storage` the same way. Every `to_string` overload
 * goes through the matching stream operator, so the two forms never differ. `TensorFormat` and the
 * dump print a layout through `write_layout_call`, which prefers the short constructor call and
 * falls back to the full `Layout` text.
 */
#include "vorn/codegen/mid/format.hpp"

#include <string>
#include <string_view>

#include "format_text.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::mid {

using vorn::support::to_string_via_stream;

std::ostream& operator<<(std::ostream& out, Sharding sharding) {
  switch (sharding) {
    case Sharding::Replicated:
      return out << "Replicated";
    case Sharding::Rows:
      return out << "Rows";
    case Sharding::Columns:
      return out << "Columns";
    case Sharding::Heads:
      return out << "Heads";
  }
  // Any value outside the four named enumerators is written by number, e.g. `Sharding(7)`, so the
  // text never comes out empty.
  return out << "Sharding(" << static_cast<unsigned>(sharding) << ')';
}

std::ostream& operator<<(std::ostream& out, const AmpOrder& order) {
  using A = AmpOrder;
  std::visit(vorn::support::overloaded{
                 [&](const A::Left& o) { out << "Left { inner: " << o.inner << " }"; },
                 [&](const A::Right& o) { out << "Right { inner: " << o.inner << ", columns: " << o.columns << " }"; },
                 [&](const A::Output& o) { out << "Output { columns: " << o.columns << " }"; },
             },
             order.alternative);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ElementOrder& order) {
  std::visit(vorn::support::overloaded{
                 [&](const ElementOrder::RowMajor&) { out << "RowMajor"; },
                 [&](const AmpOrder& amp) { out << "Amp(" << amp << ')'; },
             },
             order.alternative);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Storage& storage) {
  std::visit(vorn::support::overloaded{
                 [&](const Storage::Contiguous&) { out << "Contiguous"; },
                 [&](const Storage::Interleaved& s) { out << "Interleaved { grain_bytes: " << s.grain_bytes << " }"; },
             },
             storage.alternative);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Layout& layout) {
  return out << "Layout { order: " << layout.order << ", sharding: " << layout.sharding
             << ", tile_count: " << layout.tile_count << ", storage: " << layout.storage
             << ", alignment: " << layout.alignment << " }";
}

std::ostream& operator<<(std::ostream& out, const Precision& precision) {
  std::visit(vorn::support::overloaded{
                 [&](const Precision::F8F143& p) { out << "F8F143 { scale: " << static_cast<int>(p.scale) << " }"; },
                 [&](const Precision::F16&) { out << "F16"; },
                 [&](const Precision::F32&) { out << "F32"; },
             },
             precision.alternative);
  return out;
}

std::ostream& operator<<(std::ostream& out, AccumulationPrecision precision) {
  // Any value other than `F16` is written as "F32".
  return out << (precision == AccumulationPrecision::F16 ? "F16" : "F32");
}

std::ostream& operator<<(std::ostream& out, const TensorFormat& format) {
  out << format.precision << ' ';
  // The precision, a space, then the layout as a call, e.g. `F16 row_major(Rows, 4)`.
  return detail::write_layout_call(out, format.layout);
}

std::ostream& operator<<(std::ostream& out, const TensorType& type) {
  // The dimensions in brackets come before the format, e.g. `[2, 3] F32 amp_output(4)`.
  return out << '[' << vorn::support::list(type.shape.dimensions) << "] " << type.format;
}

std::string to_string(Sharding sharding) { return to_string_via_stream(sharding); }
std::string to_string(const AmpOrder& order) { return to_string_via_stream(order); }
std::string to_string(const ElementOrder& order) { return to_string_via_stream(order); }
std::string to_string(const Storage& storage) { return to_string_via_stream(storage); }
std::string to_string(const Layout& layout) { return to_string_via_stream(layout); }
std::string to_string(const Precision& precision) { return to_string_via_stream(precision); }
std::string to_string(AccumulationPrecision precision) { return to_string_via_stream(precision); }
std::string to_string(const TensorFormat& format) { return to_string_via_stream(format); }
std::string to_string(const TensorType& type) { return to_string_via_stream(type); }

namespace detail {

std::ostream& write_layout_call(std::ostream& out, const Layout& layout) {
  const std::uint16_t tiles = layout.tile_count;
  // The call of the constructor that could have made `layout`: its arguments before the tile count.
  const auto call = [&](std::string_view name, const Layout& made, auto... arguments) -> std::ostream& {
    // The call form is used only if the named constructor rebuilds `layout` exactly. A layout with
    // any other field differing, such as storage or alignment, is written in full, so the short
    // form hides nothing.
    if (layout != made) return out << layout;
    out << name << '(';
    ((out << arguments << ", "), ...);
    return out << tiles << ')';
  };
  const auto* amp = std::get_if<AmpOrder>(&layout.order.alternative);
  // Any non-Amp order is compared with `row_major` on the same sharding and tile count.
  if (amp == nullptr) return call("row_major", row_major(layout.sharding, tiles), layout.sharding);
  // `amp_right` and `amp_output` take no column count. A Right or Output order whose columns
  // differ from what the constructor derives therefore fails the comparison and is written in
  // full.
  return std::visit(vorn::support::overloaded{
                        [&](const AmpOrder::Left& left) -> std::ostream& {
                          return call("amp_left", amp_left(left.inner, tiles), left.inner);
                        },
                        [&](const AmpOrder::Right& right) -> std::ostream& {
                          return call("amp_right", amp_right(right.inner, tiles), right.inner);
                        },
                        [&](const AmpOrder::Output&) -> std::ostream& { return call("amp_output", amp_output(tiles)); },
                    },
                    amp->alternative);
}

}  // namespace detail
}  // namespace vorn_codegen::mid

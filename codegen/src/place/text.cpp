// Text forms of the placement records, errors and violations.
#include <ostream>

#include "vorn/codegen/emit/text.hpp"
#include "vorn/codegen/place.hpp"
#include "vorn/support/text.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::place {
namespace {

using vorn::support::overloaded;

// `Name { a: 1, b: 2 }` from the name and alternating field names and values.
class Record {
 public:
  // Writes the name at once. The first field opens the braces, and later fields add a comma before
  // themselves.
  Record(std::ostream& out, std::string_view name) : out_(out) { out_ << name; }
  template <class T>
  Record& field(std::string_view name, const T& value) {
    // Each value is streamed with its own operator<<, so the wrappers below and the other
    // operators in this file control how a field looks.
    out_ << (first_ ? " { " : ", ") << name << ": " << value;
    first_ = false;
    return *this;
  }
  // Closes the braces only if a field was written, so a record with no fields prints only its
  // name.
  ~Record() {
    if (!first_) out_ << " }";
  }
  // Copying is deleted so that only one destructor can write the closing brace.
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

 private:
  std::ostream& out_;
  bool first_ = true;
};

struct Quoted {
  std::string_view text;
  // Lets a string go through Record::field in the quoted form that support::quoted produces.
  friend std::ostream& operator<<(std::ostream& out, Quoted q) { return out << vorn::support::quoted(q.text); }
};

struct Hex {
  std::uint64_t value;
  // Switches the stream back to decimal after the value, so that later fields are not printed in
  // hex.
  friend std::ostream& operator<<(std::ostream& out, Hex h) { return out << "0x" << std::hex << h.value << std::dec; }
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const ValueInstance& instance) {
  out << instance.value;
  // The iteration indices appear only for an instance inside loops. A value outside any loop
  // prints as the value alone.
  if (!instance.iterations.empty()) out << "@[" << vorn::support::list(instance.iterations) << ']';
  return out;
}

std::ostream& operator<<(std::ostream& out, BufferKind kind) {
  // Any kind other than Shard prints as Gathered.
  return out << (kind == BufferKind::Shard ? "Shard" : "Gathered");
}

std::ostream& operator<<(std::ostream& out, const Buffer& buffer) {
  // The Record is a temporary, so its destructor writes the closing " }" at the end of this
  // statement, before `out` is returned.
  Record(out, "Buffer")
      .field("kind", buffer.kind)
      .field("value", buffer.value)
      .field("elements", buffer.elements)
      .field("pieces", buffer.pieces)
      .field("bytes", buffer.bytes)
      .field("offset", Hex{buffer.offset})
      .field("first_step", buffer.first_step)
      .field("last_step", buffer.last_step);
  return out;
}

std::ostream& operator<<(std::ostream& out, const MemoryReport& report) {
  Record(out, "MemoryReport").field("peak", report.peak).field("bound", report.bound).field("gap", report.gap);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TilePlacement& tile) {
  // Written by hand rather than with Record, so that the buffers appear as a bracketed list inside
  // the braces.
  out << "TilePlacement { program: " << tile.program << ", buffers: [" << vorn::support::list(tile.buffers)
      << "], report: " << tile.report << " }";
  return out;
}

std::ostream& operator<<(std::ostream& out, const PlacementError& error) {
  using E = PlacementError;
  // Each alternative prints its own tag. InvalidGraph wraps the graph's violation in parentheses
  // instead of listing fields.
  std::visit(
      overloaded{
          [&](const E::InvalidGraph& e) { out << "InvalidGraph(" << e.violation << ')'; },
          [&](const E::Config& e) { Record(out, "Config").field("reason", Quoted{e.reason}); },
          [&](const E::TileGroup& e) {
            // TileGroup names the value, its group and the tile count of the machine, which are
            // the fields check_value reports when a group does not fit.
            Record(out, "TileGroup").field("value", e.value).field("group", e.group).field("tiles", e.tiles);
          },
          [&](const E::UnrollLimit& e) {
            Record(out, "UnrollLimit").field("operation", e.operation).field("limit", e.limit);
          },
          [&](const E::LoopTooDeep& e) { Record(out, "LoopTooDeep").field("operation", e.operation); },
          [&](const E::Unsupported& e) {
            Record(out, "Unsupported")
                .field("operation", e.operation)
                .field("value", e.value)
                .field("reason", Quoted{e.reason});
          },
          [&](const E::NoKernel& e) { Record(out, "NoKernel").field("tile", e.tile).field("operation", e.operation); },
          [&](const E::KernelRegisters& e) {
            Record(out, "KernelRegisters")
                .field("tile", e.tile)
                .field("operation", e.operation)
                .field("symbol", Quoted{e.symbol})
                .field("registers", e.registers);
          },
          [&](const E::Symbol& e) { Record(out, "Symbol").field("tile", e.tile).field("name", Quoted{e.name}); },
          [&](const E::BadRow& e) { Record(out, "BadRow").field("tile", e.tile).field("operation", e.operation); },
          [&](const E::OutOfMemory& e) {
            // OutOfMemory gives the step at which `needed` bytes were more than `capacity`, which
            // locates the peak that failed.
            Record(out, "OutOfMemory")
                .field("tile", e.tile)
                .field("step", e.step)
                .field("needed", e.needed)
                .field("capacity", e.capacity);
          },
          [&](const E::OutOfRowSpace& e) {
            Record(out, "OutOfRowSpace").field("tile", e.tile).field("needed", e.needed).field("capacity", e.capacity);
          },
      },
      error.alternative);
  return out;
}

std::ostream& operator<<(std::ostream& out, const PlacementViolation& violation) {
  using V = PlacementViolation;
  std::visit(
      overloaded{
          [&](const V::Unplaceable& v) { out << "Unplaceable(" << v.error << ')'; },
          [&](const V::TileOrder& v) { Record(out, "TileOrder").field("tile", v.tile); },
          [&](const V::Misplaced& v) { Record(out, "Misplaced").field("tile", v.tile).field("buffer", v.buffer); },
          [&](const V::Overlap& v) {
            // `first` and `second` are the indices of the two buffers whose lifetimes and byte
            // ranges overlap.
            Record(out, "Overlap").field("tile", v.tile).field("first", v.first).field("second", v.second);
          },
          [&](const V::Report& v) { Record(out, "Report").field("tile", v.tile); },
          [&](const V::RowOutside& v) { Record(out, "RowOutside").field("tile", v.tile).field("step", v.step); },
          [&](const V::BadExchange& v) { Record(out, "BadExchange").field("tile", v.tile).field("step", v.step); },
          [&](const V::UnmatchedExchange& v) {
            Record(out, "UnmatchedExchange").field("tile", v.tile).field("step", v.step);
          },
          [&](const V::UnexpectedStep& v) {
            Record(out, "UnexpectedStep").field("tile", v.tile).field("step", v.step);
          },
          [&](const V::MissingStep& v) { Record(out, "MissingStep").field("tile", v.tile); },
          [&](const V::OutsideBuffer& v) {
            // The address is printed in hex so that it can be compared with buffer offsets, which
            // are also printed in hex.
            Record(out, "OutsideBuffer").field("tile", v.tile).field("step", v.step).field("address", Hex{v.address});
          },
          [&](const V::WrongContent& v) {
            Record(out, "WrongContent").field("tile", v.tile).field("step", v.step).field("operand", v.operand);
          },
          [&](const V::MissingOutput& v) {
            Record(out, "MissingOutput").field("tile", v.tile).field("value", v.value);
          },
      },
      violation.alternative);
  return out;
}

// Each to_string streams its argument through the matching operator<< above, so the text matches
// the stream form exactly.
std::string to_string(const ValueInstance& instance) { return vorn::support::to_string_via_stream(instance); }
std::string to_string(BufferKind kind) { return vorn::support::to_string_via_stream(kind); }
std::string to_string(const Buffer& buffer) { return vorn::support::to_string_via_stream(buffer); }
std::string to_string(const MemoryReport& report) { return vorn::support::to_string_via_stream(report); }
std::string to_string(const PlacementError& error) { return vorn::support::to_string_via_stream(error); }
std::string to_string(const PlacementViolation& violation) { return vorn::support::to_string_via_stream(violation); }

}  // namespace vorn_codegen::place

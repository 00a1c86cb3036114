// vorn.place: tile placement of a lowered graph, its records, its memory report and pictures.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "common.hpp"
#include "vorn/support/joined.hpp"
#include "vorn/support/text.hpp"

namespace vorn_python {

namespace {

using namespace vorn_codegen::place;
using vorn::support::joined;
using vorn_codegen::SymbolTable;
using vorn_codegen::mid::MidGraph;

// One row of the memory report, for the table of placement.report().
struct TileReport {
  // The tile's number, taken from the tile program's own tile field; the same 16-bit width as
  // tile_count in make_config.
  std::uint16_t tile = 0;
  // The peak, bound and gap fields are copied unchanged from the tile's MemoryReport by
  // report_rows, so a row always agrees with tile.report of the same tile.
  std::uint64_t peak = 0;
  std::uint64_t bound = 0;
  std::uint64_t gap = 0;
  // Compares all four fields memberwise, so two rows are equal only when tile, peak, bound and gap
  // all match.
  friend bool operator==(const TileReport&, const TileReport&) = default;
};

// Every field is written in decimal, for example "TileReport { tile: 2, peak: 4096, bound: 8192,
// gap: 0 }".
std::string to_string(const TileReport& row) {
  return joined("TileReport { tile: ", row.tile, ", peak: ", row.peak, ", bound: ", row.bound, ", gap: ", row.gap,
                " }");
}

// Builds a fresh list on each call, one TileReport per entry of placement.tiles in that order. An
// empty placement gives an empty list. The rows are copies, so changing one leaves the placement
// unchanged.
py::list report_rows(const Placement& placement) {
  py::list rows;
  for (const TilePlacement& tile : placement.tiles) {
    // The append casts each row to Python right away, so TileReport must already be registered;
    // bind_place does that at import, before any placement exists.
    rows.append(TileReport{tile.program.tile, tile.report.peak, tile.report.bound, tile.report.gap});
  }
  return rows;
}

// Short forms: a placement of a large graph holds thousands of steps, too many for a repr.
std::string summary(const TilePlacement& tile) {
  // Only counts are shown for steps and buffers; __str__ prints the whole tile.
  return joined("TilePlacement(tile=", tile.program.tile, ", steps=", tile.program.steps.size(),
                ", buffers=", tile.buffers.size(), ", report=", to_string(tile.report), ")");
}

std::string summary(const Placement& placement) {
  std::string tiles;
  std::string peaks;
  for (const TilePlacement& tile : placement.tiles) {
    // The separator is empty only while nothing has been written yet. For two tiles 0 and 1 with
    // peaks 512 and 768, this gives "Placement(tiles=[0, 1], peaks=[512, 768])". With no tiles it
    // gives "Placement(tiles=[], peaks=[])".
    tiles += joined(tiles.empty() ? "" : ", ", tile.program.tile);
    peaks += joined(peaks.empty() ? "" : ", ", tile.report.peak);
  }
  return joined("Placement(tiles=[", tiles, "], peaks=[", peaks, "])");
}

std::string summary(const PlacementConfig& c) {
  std::ostringstream out;
  // tile_count is written before std::hex, so it is decimal. Every address and byte size after it
  // is hexadecimal behind its "0x". std::dec switches back so the symbol count and the unroll
  // limit print in decimal again.
  out << "PlacementConfig(tile_count=" << c.tile_count << std::hex << ", code=(0x" << c.code_address << ", 0x"
      << c.code_bytes << "), rows=(0x" << c.row_address << ", 0x" << c.row_bytes << "), data=(0x" << c.data_address
      << ", 0x" << c.data_bytes << ")" << std::dec << ", symbols=" << c.symbols.size()
      << " entries, max_unrolled_operations=" << c.max_unrolled_operations << ")";
  return out.str();
}

// Python's configuration keeps the reference kernel library and exchange planner: their objects
// would have to outlive every call, which a binding cannot promise for Python subclasses.
PlacementConfig make_config(std::uint16_t tile_count, std::optional<std::uint32_t> data_bytes,
                            const std::optional<SymbolTable>& symbols,
                            std::optional<std::size_t> max_unrolled_operations) {
  // Starts from the constructor's defaults for everything. Each keyword that Python leaves as None
  // keeps its default. The code and row regions can only be changed afterwards, through with_code
  // and with_rows.
  PlacementConfig config(tile_count);
  if (data_bytes) config.data_bytes = *data_bytes;
  if (symbols) config.symbols = *symbols;
  if (max_unrolled_operations) config.max_unrolled_operations = *max_unrolled_operations;
  return config;
}

}  // namespace

// Binds vorn.place: its error type, the constant, the configuration, the record types and the
// functions that place, verify and draw.
void bind_place(py::module_& m) {
  m.doc() =
      "Tile placement: a lowered graph becomes one program per tile, its buffers planned in the tile's memory and "
      "the exchanges between tiles written out, ready for vorn.emit.emit.";
  // PlacementError is the error the place function below says it raises.
  define_error(m, "PlacementError", ErrorSlot::Placement);
  m.attr("BUFFER_ALIGNMENT") = kBufferAlignment;
  m.def("reference_symbols", &reference_symbols,
        "The runtime routines and reference kernels at their documented addresses.");

  // Every field is read-only and each with_* method returns a new config. A PlacementConfig seen
  // from Python therefore never changes after construction. Only tile_count may be passed by
  // position; the other arguments are keyword-only.
  py::class_<PlacementConfig>(m, "PlacementConfig",
                              "What place takes besides the lowered graph: the machine's tile count, a tile's memory "
                              "map, the symbol table. Kernels and rows are the reference ones.")
      .def(py::init(&make_config), py::arg("tile_count"), py::kw_only(), py::arg("data_bytes") = py::none(),
           py::arg("symbols") = py::none(), py::arg("max_unrolled_operations") = py::none())
      .def_readonly("tile_count", &PlacementConfig::tile_count)
      .def_readonly("code_address", &PlacementConfig::code_address)
      .def_readonly("code_bytes", &PlacementConfig::code_bytes)
      .def_readonly("row_address", &PlacementConfig::row_address)
      .def_readonly("row_bytes", &PlacementConfig::row_bytes)
      .def_readonly("data_address", &PlacementConfig::data_address)
      .def_readonly("data_bytes", &PlacementConfig::data_bytes)
      .def_property_readonly("symbols", [](const PlacementConfig& c) { return to_py(c.symbols); })
      .def_readonly("max_unrolled_operations", &PlacementConfig::max_unrolled_operations)
      .def(
          "with_code",
          [](const PlacementConfig& c, std::uint32_t address, std::uint32_t bytes) {
            // Copies c before calling the builder, so the Python object the method was called on
            // keeps its old region.
            return PlacementConfig(c).with_code(address, bytes);
          },
          py::arg("address"), py::arg("bytes"), "A copy with the code region moved.")
      .def(
          "with_rows",
          [](const PlacementConfig& c, std::uint32_t address, std::uint32_t bytes) {
            // Same as with_code: the copy leaves c unchanged.
            return PlacementConfig(c).with_rows(address, bytes);
          },
          py::arg("address"), py::arg("bytes"), "A copy with the exchange-row region moved.")
      .def(
          "with_data",
          [](const PlacementConfig& c, std::uint32_t address, std::uint32_t bytes) {
            // Same as with_code: the copy leaves c unchanged.
            return PlacementConfig(c).with_data(address, bytes);
          },
          py::arg("address"), py::arg("bytes"), "A copy with the data region moved.")
      .def(
          "with_data_bytes",
          [](const PlacementConfig& c, std::uint32_t bytes) { return PlacementConfig(c).with_data_bytes(bytes); },
          py::arg("bytes"), "A copy with the data region resized.")
      .def(
          "with_symbols",
          [](const PlacementConfig& c, const SymbolTable& table) { return PlacementConfig(c).with_symbols(table); },
          py::arg("symbols"), "A copy with another symbol table.")
      .def(
          "with_max_unrolled_operations",
          [](const PlacementConfig& c, std::size_t limit) {
            // Same as with_code: the copy leaves c unchanged.
            return PlacementConfig(c).with_max_unrolled_operations(limit);
          },
          py::arg("limit"), "A copy with another unroll limit.")
      .def(
          "__eq__", [](const PlacementConfig& a, const PlacementConfig& b) { return a == b; }, py::is_operator())
      .def("__repr__", [](const PlacementConfig& c) { return summary(c); });

  record<ElementRange, &ElementRange::begin, &ElementRange::end>(m, "ElementRange", {"begin", "end"})
      .def("__repr__", [](const ElementRange& r) { return joined(r.begin, "..", r.end); });
  record<ElementBox, &ElementBox::ranges>(m, "ElementBox", {"ranges"})
      .def_property_readonly("elements", &ElementBox::elements);
  record<ValueInstance, &ValueInstance::value, &ValueInstance::iterations>(m, "ValueInstance", {"value", "iterations"});
  py::enum_<BufferKind> kind(m, "BufferKind");
  kind.value("Shard", BufferKind::Shard).value("Gathered", BufferKind::Gathered);
  // The enum is made printable here, after both values are added.
  printable(kind);
  record<Buffer, &Buffer::kind, &Buffer::value, &Buffer::elements, &Buffer::pieces, &Buffer::bytes, &Buffer::offset,
         &Buffer::first_step, &Buffer::last_step>(
      m, "Buffer", {"kind", "value", "elements", "pieces", "bytes", "offset", "first_step", "last_step"});
  record<MemoryReport, &MemoryReport::peak, &MemoryReport::bound, &MemoryReport::gap>(m, "MemoryReport",
                                                                                      {"peak", "bound", "gap"});
  // Registered so the rows of Placement.report() can cross into Python.
  record<TileReport, &TileReport::tile, &TileReport::peak, &TileReport::bound, &TileReport::gap>(
      m, "TileReport", {"tile", "peak", "bound", "gap"});
  // tile is a shortcut for program.tile. __repr__ gives the short summary, while __str__ streams
  // the full placement with every step. _repr_svg_ lets IPython render the memory picture.
  record<TilePlacement, &TilePlacement::program, &TilePlacement::buffers, &TilePlacement::report>(
      m, "TilePlacement", {"program", "buffers", "report"})
      .def_property_readonly("tile", [](const TilePlacement& t) { return t.program.tile; })
      .def("__repr__", [](const TilePlacement& t) { return summary(t); })
      .def("__str__", [](const TilePlacement& t) { return vorn::support::to_string_via_stream(t); })
      .def(
          "_repr_svg_", [](const TilePlacement& t) { return memory_svg(t); }, "The memory plan's picture.");
  // _repr_svg_ stacks every tile's memory plan into one picture.
  record<Placement, &Placement::tiles>(m, "Placement", {"tiles"})
      .def("report", &report_rows, "The memory report, one TileReport per tile, in tile order.")
      .def("__repr__", [](const Placement& p) { return summary(p); })
      .def(
          "_repr_svg_", [](const Placement& p) { return memory_svg(p); }, "Every tile's memory plan, stacked.");

  // Two overloads of memory_svg and disassemble elsewhere are told apart by argument type. Here a
  // single function runs the whole placement without the GIL.
  m.def(
      "place",
      [](const MidGraph& graph, const PlacementConfig& config) {
        // The result lives in an optional declared outside the GIL-free scope. This keeps it alive
        // after the release guard ends, and it needs no default constructor.
        std::optional<std::expected<Placement, PlacementError>> placed;
        {
          // Only the placement itself runs without the GIL. The release guard is destroyed at the
          // closing brace, before anything touches Python objects.
          py::gil_scoped_release release;
          placed.emplace(place(graph, config));
        }
        // Runs with the GIL held again, because raising PlacementError or converting the Placement
        // creates Python objects.
        return value_or_raise(*std::move(placed));
      },
      py::arg("graph"), py::arg("config"),
      "One program per tile of the lowered graph; raises PlacementError. Runs without the GIL.");
  m.def(
      "verify",
      [](const Placement& placement, const MidGraph& graph,
         const PlacementConfig& config) -> std::optional<std::string> {
        // Uses the same pattern as place: the result is held outside the scope where the GIL is
        // released.
        std::optional<std::expected<void, PlacementViolation>> verified;
        {
          py::gil_scoped_release release;
          verified.emplace(verify(placement, graph, config));
        }
        // A violation is returned as text instead of being raised, so only the first violation
        // found is visible to the caller.
        if (*verified) return std::nullopt;
        return to_string(verified->error());
      },
      py::arg("placement"), py::arg("graph"), py::arg("config"),
      "None when the placement keeps every rule against the graph it came from, else the first violation's text.");
  // Two overloads share this name; pybind11 picks one by whether the argument is a TilePlacement
  // or a Placement.
  m.def(
      "memory_svg", [](const TilePlacement& tile) { return memory_svg(tile); }, py::arg("tile"),
      "A tile's memory plan as SVG: buffers over steps and offsets, the peak and the bound.");
  m.def(
      "memory_svg", [](const Placement& placement) { return memory_svg(placement); }, py::arg("placement"),
      "Every tile's memory plan as one SVG, one below the other.");
  // Needs the graph the placement came from, since the placement alone has no picture of the
  // graph.
  m.def(
      "to_dot", [](const MidGraph& graph, const Placement& placement) { return to_dot(graph, placement); },
      py::arg("graph"), py::arg("placement"), "The lowered graph's DOT picture, values coloured by where they live.");
}

}  // namespace vorn_python

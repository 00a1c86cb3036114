// Printing the placement text format (see vorn/codegen/place/text.hpp).
#include <ostream>
#include <string>

#include "vorn/codegen/emit/text.hpp"
#include "vorn/codegen/place/text.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::place {

// Writes the header, then each tile's line, its indented buffer lines and its steps, in the order
// parse_placement requires. '@[...]' appears only for instances with iterations. The offset alone
// is printed in hex, and std::dec restores decimal for the numbers after it.
std::ostream& print(std::ostream& out, const Placement& placement) {
  out << "vorn.placement 1\n";
  for (const TilePlacement& tile : placement.tiles) {
    const MemoryReport& report = tile.report;
    out << "tile " << static_cast<unsigned>(tile.program.tile) << " peak " << report.peak << " bound " << report.bound
        << " gap " << report.gap << '\n';
    for (const Buffer& buffer : tile.buffers) {
      out << "  buffer " << buffer.kind << " $" << buffer.value.value.index();
      if (!buffer.value.iterations.empty()) out << "@[" << vorn::support::list(buffer.value.iterations) << ']';
      out << ' ' << buffer.elements << " pieces " << buffer.pieces << " bytes " << buffer.bytes << " offset 0x"
          << std::hex << buffer.offset << std::dec << " live " << buffer.first_step << " to " << buffer.last_step
          << '\n';
    }
    for (const TileStep& step : tile.program.steps) print_step(out << "  ", step) << '\n';
  }
  return out;
}

// Same text collected into a string through an ostream over an AppendBuffer.
std::string print(const Placement& placement) {
  std::string text;
  vorn::support::AppendBuffer buffer(text);
  std::ostream out(&buffer);
  print(out, placement);
  return text;
}

}  // namespace vorn_codegen::place

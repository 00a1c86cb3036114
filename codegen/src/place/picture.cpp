// The memory-plan picture: SVG written directly, in whole pixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include "vorn/codegen/place/picture.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::place {
namespace {

constexpr std::uint64_t kLeft = 90;    // room for the offsets
constexpr std::uint64_t kRight = 170;  // room for the peak and bound labels and the legend
constexpr std::uint64_t kTop = 40;     // the title
constexpr std::uint64_t kBottom = 50;  // the steps and the axis label
// The plot's width is shared out in whole pixels among the steps, so the drawn plot may come out
// narrower or wider than this.
constexpr std::uint64_t kPlotWidth = 560;
constexpr std::uint64_t kPlotHeight = 320;
// Four intervals, so five offset labels from 0 to the top.
constexpr std::uint64_t kYTicks = 4;
// Caps the step labels; columns between labelled steps stay unlabelled.
constexpr std::uint64_t kMostXTicks = 10;

// One fill and stroke pair for shard buffers, one for gathered ones; the legend reuses the fills.
constexpr std::string_view kShardFill = "#4e79a7";
constexpr std::string_view kShardStroke = "#2b4a6b";
constexpr std::string_view kGatheredFill = "#f28e2b";
constexpr std::string_view kGatheredStroke = "#a35a12";
constexpr std::string_view kPeakColour = "#d62728";
constexpr std::string_view kBoundColour = "#444444";

// Clamps at the maximum instead of wrapping: max - 1 plus 5 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Text as SVG character data or an attribute value.
struct Escaped {
  // Escapes the four characters that matter in character data and double-quoted attributes; every
  // attribute this file writes is double-quoted.
  std::string_view text;
  friend std::ostream& operator<<(std::ostream& out, Escaped e) {
    for (const char c : e.text) {
      switch (c) {
        case '&':
          out << "&amp;";
          break;
        case '<':
          out << "&lt;";
          break;
        case '>':
          out << "&gt;";
          break;
        case '"':
          out << "&quot;";
          break;
        default:
          out << c;
      }
    }
    return out;
  }
};

// The geometry of one tile's picture: the plot's size and how steps and bytes map to pixels.
class Frame {
 public:
  // `top_` covers the report's peak and bound, every buffer's end, and at least 1, so no rectangle
  // is cut off and `y` never divides by zero.
  explicit Frame(const TilePlacement& tile) {
    // A tile without steps still has one column: its buffers' live ranges are [0, 0].
    steps_ = std::max<std::uint64_t>(tile.program.steps.size(), 1);
    top_ = std::max<std::uint64_t>({tile.report.peak, tile.report.bound, 1});
    for (const Buffer& buffer : tile.buffers) top_ = std::max(top_, saturating_add(buffer.offset, buffer.bytes));
    // Whole pixels per step, at least one: 100 steps get 5 pixels each (a 500-pixel plot), and
    // 1000 steps get 1 each (a 1000-pixel plot).
    step_width_ = std::max<std::uint64_t>(kPlotWidth / steps_, 1);
  }

  [[nodiscard]] std::uint64_t steps() const { return steps_; }
  [[nodiscard]] std::uint64_t top() const { return top_; }
  [[nodiscard]] std::uint64_t plot_width() const { return steps_ * step_width_; }
  [[nodiscard]] std::uint64_t width() const { return kLeft + plot_width() + kRight; }
  // Every tile has the same height whatever its steps or bytes, so stacked tiles sit at multiples
  // of it.
  [[nodiscard]] static std::uint64_t height() { return kTop + kPlotHeight + kBottom; }
  // Steps past the program (only in a hand-made placement) are clipped at its end.
  [[nodiscard]] std::uint64_t x(std::uint64_t step) const { return kLeft + std::min(step, steps_) * step_width_; }
  // The pixel row of byte `bytes` (offset 0 at the bottom of the plot), rounded to the nearest.
  [[nodiscard]] std::uint64_t y(std::uint64_t bytes) const {
    // Rounds to the nearest pixel by scaling twice over and adding `top_` before halving: with a
    // top of 1000, 250 bytes gives (160000 + 1000) / 2000 = 80, so row 40 + 320 - 80 = 280.
    const std::uint64_t clamped = std::min(bytes, top_);
    // The exact form runs only while 2 * top * 320 fits in 64 bits; above that, dividing by top /
    // 320 truncates, and the `min` below keeps the result inside the plot.
    const std::uint64_t scaled = top_ <= std::numeric_limits<std::uint64_t>::max() / (2 * kPlotHeight)
                                     ? (2 * clamped * kPlotHeight + top_) / (2 * top_)
                                     : clamped / (top_ / kPlotHeight);
    return kTop + kPlotHeight - std::min(scaled, kPlotHeight);
  }

 private:
  std::uint64_t steps_;
  std::uint64_t top_;
  std::uint64_t step_width_;
};

void write_axes(std::ostream& out, const Frame& frame) {
  const std::uint64_t left = kLeft;
  const std::uint64_t bottom = kTop + kPlotHeight;
  out << "<g class=\"axes\" stroke=\"#000000\" fill=\"none\">"
      << "<line x1=\"" << left << "\" y1=\"" << kTop << "\" x2=\"" << left << "\" y2=\"" << bottom << "\"/>"
      << "<line x1=\"" << left << "\" y1=\"" << bottom << "\" x2=\"" << frame.x(frame.steps()) << "\" y2=\"" << bottom
      << "\"/></g>\n";
  out << "<g class=\"ticks\" font-family=\"Helvetica, sans-serif\" font-size=\"10\" fill=\"#000000\">";
  for (std::uint64_t i = 0; i <= kYTicks; ++i) {
    // Each tick is a quarter of the top rounded down, and the last adds the remainder so the top
    // label is exactly the top: a top of 1003 gives 0, 250, 500, 750, 1003.
    const std::uint64_t bytes = frame.top() / kYTicks * i + (i == kYTicks ? frame.top() % kYTicks : 0);
    const std::uint64_t y = frame.y(bytes);
    out << "<line x1=\"" << left - 4 << "\" y1=\"" << y << "\" x2=\"" << left << "\" y2=\"" << y
        << "\" stroke=\"#000000\"/><text x=\"" << left - 6 << "\" y=\"" << y + 3 << "\" text-anchor=\"end\">" << bytes
        << "</text>";
  }
  // At most ten step numbers, each under the middle of its column.
  const std::uint64_t every = (frame.steps() + kMostXTicks - 1) / kMostXTicks;
  // Labels every `every`-th step, with `every` rounded up: 25 steps gives 3, so labels at 0, 3,
  // ..., 24.
  for (std::uint64_t step = 0; step < frame.steps(); step += every) {
    // The middle of the step's column, between its left edge and the next one's.
    const std::uint64_t middle = (frame.x(step) + frame.x(step + 1)) / 2;
    out << "<text x=\"" << middle << "\" y=\"" << bottom + 14 << "\" text-anchor=\"middle\">" << step << "</text>";
  }
  out << "</g>\n";
  // The offset label is turned about its own anchor point, so it stays centred on the plot's
  // height.
  out << "<text x=\"" << left + frame.plot_width() / 2 << "\" y=\"" << bottom + 36
      << "\" text-anchor=\"middle\" font-family=\"Helvetica, sans-serif\" font-size=\"12\">step</text>\n"
      << "<text x=\"16\" y=\"" << kTop + kPlotHeight / 2 << "\" transform=\"rotate(-90 16 " << kTop + kPlotHeight / 2
      << ")\" text-anchor=\"middle\" font-family=\"Helvetica, sans-serif\" font-size=\"12\">offset (bytes)</text>\n";
}

// Each buffer is a rectangle from its first step's column to the end of its last step's column,
// and from its offset up to its end, with a hover title.
void write_buffers(std::ostream& out, const TilePlacement& tile, const Frame& frame) {
  for (const Buffer& buffer : tile.buffers) {
    const bool shard = buffer.kind == BufferKind::Shard;
    const std::uint64_t x = frame.x(buffer.first_step);
    const std::uint64_t top = frame.y(saturating_add(buffer.offset, buffer.bytes));
    const std::uint64_t bottom = frame.y(buffer.offset);
    // A buffer too small for a pixel still shows as a line, inside the plot.
    const std::uint64_t height = std::max<std::uint64_t>(bottom - top, 1);
    // Keeps a one-pixel line at offset 0 above the axis: both edges map to row 360, so y becomes
    // min(360, 359) = 359.
    const std::uint64_t y = std::min(top, kTop + kPlotHeight - height);
    // The value and element names are escaped before they go into the title.
    const std::string value = to_string(buffer.value);
    const std::string elements = to_string(buffer.elements);
    // The offset is written in hex, then `std::dec` restores decimal for the step numbers and
    // anything else written to the same stream.
    out << "<rect class=\"" << (shard ? "shard" : "gathered") << "\" x=\"" << x << "\" y=\"" << y << "\" width=\""
        << frame.x(saturating_add(buffer.last_step, 1)) - x << "\" height=\"" << height << "\" fill=\""
        << (shard ? kShardFill : kGatheredFill) << "\" stroke=\"" << (shard ? kShardStroke : kGatheredStroke)
        << "\"><title>" << Escaped{value} << ' ' << buffer.kind << ", " << buffer.bytes << " bytes at 0x" << std::hex
        << buffer.offset << std::dec << ", steps " << buffer.first_step << ".." << buffer.last_step << ", elements "
        << Escaped{elements} << "</title></rect>\n";
  }
}

void write_limits(std::ostream& out, const TilePlacement& tile, const Frame& frame) {
  const std::uint64_t right = frame.x(frame.steps());
  const std::uint64_t peak = frame.y(tile.report.peak);
  const std::uint64_t bound = frame.y(tile.report.bound);
  out << "<line class=\"peak\" x1=\"" << kLeft << "\" y1=\"" << peak << "\" x2=\"" << right << "\" y2=\"" << peak
      << "\" stroke=\"" << kPeakColour << "\" stroke-width=\"2\"/>\n"
      << "<line class=\"bound\" x1=\"" << kLeft << "\" y1=\"" << bound << "\" x2=\"" << right << "\" y2=\"" << bound
      << "\" stroke=\"" << kBoundColour << "\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
  // The two labels sit apart even when the lines meet: peak above its line, bound below its own.
  out << "<g font-family=\"Helvetica, sans-serif\" font-size=\"11\">"
      << "<text x=\"" << right + 6 << "\" y=\"" << peak - 3 << "\" fill=\"" << kPeakColour << "\">peak "
      << tile.report.peak << "</text><text x=\"" << right + 6 << "\" y=\"" << bound + 12 << "\" fill=\"" << kBoundColour
      << "\">bound " << tile.report.bound << "</text>";
  // The legend sits 36 pixels above the plot's bottom: two 12-pixel swatches, 18 pixels apart.
  const std::uint64_t legend = kTop + kPlotHeight - 36;
  out << "<rect x=\"" << right + 6 << "\" y=\"" << legend << "\" width=\"12\" height=\"12\" fill=\"" << kShardFill
      << "\"/><text x=\"" << right + 24 << "\" y=\"" << legend + 10 << "\">shard</text>"
      << "<rect x=\"" << right + 6 << "\" y=\"" << legend + 18 << "\" width=\"12\" height=\"12\" fill=\""
      << kGatheredFill << "\"/><text x=\"" << right + 24 << "\" y=\"" << legend + 28 << "\">gathered</text></g>\n";
}

// One tile's picture as a group whose top-left corner is at (0, `y`).
void write_tile(std::ostream& out, const TilePlacement& tile, std::uint64_t y) {
  // Drawn in this order, the peak and bound lines land on top of the buffer rectangles.
  const Frame frame(tile);
  out << "<g class=\"tile\" transform=\"translate(0 " << y << ")\">\n"
      << "<text x=\"" << kLeft << "\" y=\"24\" font-family=\"Helvetica, sans-serif\" font-size=\"14\">tile "
      << tile.program.tile << ": peak " << tile.report.peak << " bytes, bound " << tile.report.bound << ", gap "
      << tile.report.gap << ", " << tile.buffers.size() << " buffers over " << tile.program.steps.size()
      << " steps</text>\n";
  write_axes(out, frame);
  write_buffers(out, tile, frame);
  write_limits(out, tile, frame);
  out << "</g>\n";
}

// Opens the SVG and paints a white background over the whole canvas, since SVG has none of its
// own.
void open_document(std::ostream& out, std::uint64_t width, std::uint64_t height) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << ' ' << height << "\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
}

}  // namespace

// A one-tile document sized by that tile's own frame.
std::string memory_svg(const TilePlacement& tile) {
  std::string text;
  vorn::support::AppendBuffer buffer(text);
  std::ostream out(&buffer);
  const Frame frame(tile);
  open_document(out, frame.width(), Frame::height());
  write_tile(out, tile, 0);
  out << "</svg>\n";
  return text;
}

std::string memory_svg(const Placement& placement) {
  std::string text;
  vorn::support::AppendBuffer buffer(text);
  std::ostream out(&buffer);
  std::uint64_t width = kLeft + kPlotWidth + kRight;
  // The document is as wide as its widest tile, and never narrower than the default plot with its
  // margins.
  for (const TilePlacement& tile : placement.tiles) width = std::max(width, Frame(tile).width());
  // With no tiles the document still gets one tile's height, blank but for the background.
  open_document(out, width, std::max<std::uint64_t>(placement.tiles.size(), 1) * Frame::height());
  // Tiles are stacked top to bottom, each moved down by whole tile heights.
  for (std::size_t i = 0; i < placement.tiles.size(); ++i) write_tile(out, placement.tiles[i], i * Frame::height());
  out << "</svg>\n";
  return text;
}

}  // namespace vorn_codegen::place

// The lowered picture coloured by placement: mid's DOT writer with a decoration that colours each
// value by its sharding and the tiles that hold it, and a legend of those groups.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vorn/codegen/mid/dot.hpp"
#include "vorn/codegen/place/picture.hpp"
#include "vorn/support/dot.hpp"
#include "vorn/support/joined.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::place {
namespace {

using vorn::support::joined;

// Twelve colours that stay apart on white, in the order groups are met.
constexpr std::array<std::string_view, 12> kPalette = {
    "#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf",
    "#8c564b", "#e377c2", "#bcbd22", "#7f7f7f", "#393b79", "#637939",
};
constexpr std::string_view kUnheld = "#b0b0b0";

// Where a value lives: how it is split, over which tiles.
struct Group {
  mid::Sharding sharding;
  std::set<std::uint16_t> tiles;
  // By hand: libc++ 16's std::set has no <=> to default from.
  friend bool operator<(const Group& a, const Group& b) {
    return std::tie(a.sharding, a.tiles) < std::tie(b.sharding, b.tiles);
  }
};

// `Rows on tiles 0-3`, `Replicated on tiles 0, 2`; runs of consecutive tiles shortened.
std::string describe(const Group& group) {
  std::string text = joined(to_string(group.sharding), group.tiles.size() == 1 ? " on tile " : " on tiles ");
  bool first = true;
  for (auto it = group.tiles.begin(); it != group.tiles.end();) {
    const std::uint16_t start = *it;
    std::uint16_t end = start;
    for (++it; it != group.tiles.end() && *it == end + 1; ++it) end = *it;
    text += joined(first ? "" : ", ", start);
    if (end > start) text += joined(end == start + 1 ? ", " : "-", end);
    first = false;
  }
  return text;
}

class Colouring {
 public:
  Colouring(const mid::MidGraph& graph, const Placement& placement) {
    std::map<std::uint32_t, std::set<std::uint16_t>> holders;
    for (const TilePlacement& tile : placement.tiles) {
      for (const Buffer& buffer : tile.buffers) {
        if (buffer.kind == BufferKind::Shard) holders[buffer.value.value.index()].insert(tile.program.tile);
      }
    }
    // Colours go to groups in the order of the first value of each, so the picture of one
    // placement is always coloured alike.
    for (const auto& [value, tiles] : holders) {
      if (value >= graph.values.size()) continue;
      Group group{graph.values[value].tensor_type.format.layout.sharding, tiles};
      const auto [found, added] = colours_.emplace(std::move(group), kPalette[order_.size() % kPalette.size()]);
      if (added) order_.push_back(found->first);
      of_value_.emplace(value, found->second);
    }
  }

  [[nodiscard]] std::string attributes(mid::MidValueId value) const {
    const auto found = of_value_.find(value.index());
    const std::string_view colour = found == of_value_.end() ? kUnheld : found->second;
    return joined(", color=\"", colour, "\", fontcolor=\"", colour, "\", penwidth=2");
  }

  // A cluster of one filled box per group, in the order the colours were handed out.
  [[nodiscard]] std::string legend() const {
    std::string text = "  subgraph cluster_placement {\n    label=\"where values live\"; fontname=\"Helvetica\";\n";
    for (std::size_t i = 0; i < order_.size(); ++i) {
      text += joined("    place", i, " [shape=box, style=filled, fillcolor=\"", colours_.at(order_[i]),
                     "\", fontcolor=\"#ffffff\", label=", vorn::support::dot_quoted(describe(order_[i])), "];\n");
    }
    text +=
        joined("    place_none [shape=box, style=filled, fillcolor=\"", kUnheld, "\", label=\"held by no tile\"];\n");
    text += "  }\n";
    return text;
  }

 private:
  std::map<Group, std::string_view> colours_;
  std::vector<Group> order_;
  std::map<std::uint32_t, std::string_view> of_value_;
};

}  // namespace

std::ostream& write_dot(std::ostream& out, const mid::MidGraph& graph, const Placement& placement) {
  const Colouring colouring(graph, placement);
  return mid::write_dot(out, graph,
                        mid::DotDecoration{[&colouring](mid::MidValueId value) { return colouring.attributes(value); },
                                           colouring.legend()});
}

std::string to_dot(const mid::MidGraph& graph, const Placement& placement) {
  std::string text;
  vorn::support::AppendBuffer buffer(text);
  std::ostream out(&buffer);
  write_dot(out, graph, placement);
  return text;
}

}  // namespace vorn_codegen::place

// The memory plan against its lower bound (the most bytes live at one step), over the corpus:
// mean gap at most 2 %, worst tile at most 10 %. The workloads' worst tile stands at 7.76 % and
// every other tile at its bound (docs/place.md): those figures are held here so that they can
// only get better. Prints the table of docs/place.md.
#include <algorithm>
#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace vorn_codegen::place {
namespace {

TEST(MemoryPlan, StaysCloseToTheLiveBound) {
  struct Figures {
    std::size_t tiles = 0;
    double sum = 0;
    double worst = 0;
    std::uint64_t peak = 0;
  };
  std::map<std::string, Figures> groups;
  Figures all;
  Figures rest;       // every case but the workloads
  Figures workloads;  // the workloads, optimised or not
  for (const testing::Case& c : testing::corpus()) {
    const std::string group =
        c.name.substr(0, c.name.find(' ')) + (c.name.find("optimised") != std::string::npos ? " optimised" : "");
    auto placed = place(c.graph, PlacementConfig{c.tiles});
    ASSERT_TRUE(placed.has_value()) << c.name;
    for (const TilePlacement& tile : placed->tiles) {
      const MemoryReport& report = tile.report;
      ASSERT_GE(report.peak, report.bound);
      const double gap = report.bound == 0 ? 0 : static_cast<double>(report.gap) / static_cast<double>(report.bound);
      Figures* part = group.starts_with("workload") ? &workloads : &rest;
      for (Figures* figures : {&groups[group], &all, part}) {
        ++figures->tiles;
        figures->sum += gap;
        figures->worst = std::max(figures->worst, gap);
        figures->peak = std::max(figures->peak, report.peak);
      }
    }
  }
  std::printf("| corpus | tiles | mean gap | worst gap | largest peak (bytes) |\n|---|---|---|---|---|\n");
  groups.emplace("all", all);
  for (const auto& [group, f] : groups) {
    std::printf("| %s | %zu | %.2f %% | %.2f %% | %llu |\n", group.c_str(), f.tiles, 100 * f.sum / double(f.tiles),
                100 * f.worst, static_cast<unsigned long long>(f.peak));
  }
  EXPECT_LE(all.sum / double(all.tiles), 0.02);
  // The goal is 10 % on every tile. Held at what is reached, so that the figures can only
  // improve: outside the workloads every tile meets its bound (with libstdc++'s random corpus and
  // with libc++'s, which differ through their distributions).
  EXPECT_EQ(rest.worst, 0.0);
  EXPECT_LE(workloads.worst, 0.078);
}

}  // namespace
}  // namespace vorn_codegen::place

// Places the lowering of a graph built from the fuzzer's bytes (the random hand-built graphs of
// <vorn/testing/random_graph.hpp>, the inputs' formats, the lowering's group and a small machine
// all drawn from the bytes, optimised or not) and checks what the placement tests check: place
// gives a placement or an error with a text, the same placement twice; the placement verifies;
// every tile's program emits, and its simulation makes exactly the calls of its steps. The
// pictures of the placement are drawn too, for crashes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzzed_source.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/codegen/place.hpp"
#include "vorn/testing/place_simulation.hpp"
#include "vorn/testing/random_graph.hpp"

namespace {

namespace mid = vorn_codegen::mid;
namespace place = vorn_codegen::place;

// The random graph builder's source over the fuzzer's input.
struct Choices {
  vorn::fuzz::FuzzedSource* source;
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(source->uniform(0, bound - 1)); }
};

void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

mid::Layout layout(std::uint32_t choice, std::uint16_t tiles) {
  switch (choice) {
    case 0:
      return mid::row_major(mid::Sharding::Rows, tiles);
    case 1:
      return mid::row_major(mid::Sharding::Columns, tiles);
    case 2:
      return mid::row_major(mid::Sharding::Heads, tiles);
    case 3:
      return mid::row_major(mid::Sharding::Replicated, tiles);
    case 4:
      return mid::amp_left(16, tiles);
    default:
      return mid::amp_output(tiles);
  }
}

// A small machine: 1 to 16 tiles, a data region from 256 bytes to the default MiB (now and then
// any size, aligned or not), now and then few rows or a low unroll limit.
place::PlacementConfig machine(vorn::fuzz::FuzzedSource& source) {
  place::PlacementConfig config(static_cast<std::uint16_t>(source.uniform(1, 16)));
  const std::uint64_t data = source.uniform(0, 15) == 0 ? source.uniform(0, 0x100000) : 256u << source.uniform(0, 12);
  config = std::move(config).with_data_bytes(static_cast<std::uint32_t>(data));
  if (source.uniform(0, 7) == 0) {
    config = std::move(config).with_rows(config.row_address, static_cast<std::uint32_t>(36 * source.uniform(0, 32)));
  }
  if (source.uniform(0, 7) == 0) config = std::move(config).with_max_unrolled_operations(source.uniform(0, 64));
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::FuzzedSource source(data, size);
  const auto group = static_cast<std::uint16_t>(source.uniform(1, 8));
  mid::LoweringConfig lowering(group);
  // The random graphs' inputs are values 0, 1 and 2.
  for (std::uint32_t input = 0; input < 3; ++input) {
    const mid::Precision precision =
        source.chance() ? mid::Precision{mid::Precision::F16{}} : mid::Precision{mid::Precision::F32{}};
    lowering =
        std::move(lowering).with_input(vorn_codegen::graph::ValueId{input},
                                       {precision, layout(static_cast<std::uint32_t>(source.uniform(0, 5)), group)});
  }
  const bool optimized = source.chance();
  const place::PlacementConfig config = machine(source);
  const auto built = vorn::testing::RandomHandBuilt<Choices>(Choices{&source}).graph();
  if (!vorn_codegen::graph::verify(built)) return 0;
  const mid::ToyCostModel model;
  auto lowered = mid::lower(built, lowering, model);
  if (!lowered) return 0;
  const mid::MidGraph graph = optimized ? mid::optimize(*lowered, model) : *std::move(lowered);

  const auto placed = place::place(graph, config);
  if (!placed) {
    check(!place::to_string(placed.error()).empty(), "an error without a text");
    return 0;
  }
  check(place::place(graph, config) == placed, "placement differs between two runs");
  const auto verified = place::verify(*placed, graph, config);
  check(verified.has_value(), verified ? "" : place::to_string(verified.error()));
  for (const place::TilePlacement& tile : placed->tiles) {
    const auto fault = vorn::testing::simulation_fault(tile, config);
    check(!fault, fault ? *fault : "");
    check(place::memory_svg(tile).ends_with("</svg>\n"), "memory picture cut short");
  }
  check(place::to_dot(graph, *placed).ends_with("}\n"), "lowered picture cut short");
  return 0;
}

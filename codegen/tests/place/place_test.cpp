// Hand-made placements with every field written out, the shard rule, the text forms and the
// errors of place.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::place {
namespace {

using mid::MidValueId;
using testing::bias_graph;
using testing::gelu_graph;
using testing::loop_graph;
using vorn::testing::FailsWith;
using vorn::testing::IsOk;

// Wraps a list of ranges as an ElementBox, so each table row below stays on one line.
ElementBox box(std::vector<ElementRange> ranges) { return ElementBox{std::move(ranges)}; }

// An exchange row in the nine-word layout the expected programs use: the reference row kind, a
// zero word, the given words, the source and destination addresses and the byte count, then three
// zero words.
std::vector<std::uint32_t> row(std::uint32_t words, std::uint32_t source, std::uint32_t destination,
                               std::uint32_t bytes) {
  return {kReferenceRowKind, 0, words, source, destination, bytes, 0, 0, 0};
}

// In the shown rows, Rows splits the second-to-last axis (the only axis at rank 1), Columns splits
// the last axis and Heads the first. The first tiles take the remainder: 10 rows over 4 tiles is 2
// each with 2 left over, so tiles 0 and 1 take 3, and the box ends run 3, 6, 8, 10. Heads of 2
// over 4 tiles leave tile 2 the empty range 2..2.
TEST(Shards, SplitTheAxisOfTheShardingFirstTilesTakingTheRemainder) {
  using mid::Sharding;
  struct Row {
    graph::TensorShape shape;
    Sharding sharding;
    std::uint16_t tiles;
    std::uint32_t tile;
    ElementBox expected;
  };
  // Replicated gives tile 3 of 4 the whole tensor, while tile 4, past the tile count, gets an
  // empty first axis; a rank-0 shape yields an empty box.
  const Row rows[] = {
      {{10, 3}, Sharding::Rows, 4, 0, box({{0, 3}, {0, 3}})},
      {{10, 3}, Sharding::Rows, 4, 1, box({{3, 6}, {0, 3}})},
      {{10, 3}, Sharding::Rows, 4, 2, box({{6, 8}, {0, 3}})},
      {{10, 3}, Sharding::Rows, 4, 3, box({{8, 10}, {0, 3}})},
      {{2, 4, 6}, Sharding::Rows, 4, 1, box({{0, 2}, {1, 2}, {0, 6}})},
      {{4, 6}, Sharding::Columns, 4, 3, box({{0, 4}, {5, 6}})},
      {{2, 4, 6}, Sharding::Heads, 4, 1, box({{1, 2}, {0, 4}, {0, 6}})},
      {{2, 4, 6}, Sharding::Heads, 4, 2, box({{2, 2}, {0, 4}, {0, 6}})},
      {{5}, Sharding::Rows, 2, 0, box({{0, 3}})},
      {{4, 6}, Sharding::Replicated, 4, 3, box({{0, 4}, {0, 6}})},
      {{4, 6}, Sharding::Replicated, 4, 4, box({{0, 0}, {0, 6}})},
      {{}, Sharding::Rows, 2, 1, box({})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(to_string(r.expected));
    // Only the shape and the layout's sharding and tile count vary; the precision stays F16.
    const mid::TensorType type{r.shape, {mid::Precision::F16{}, mid::row_major(r.sharding, r.tiles)}};
    EXPECT_EQ(shard_box(type, r.tile), r.expected);
  }
}

// Nine F16 elements take 18 bytes, and the default row-major alignment rounds that up to 32. A
// layout may raise its alignment to 64, but 24 yields nullopt, so callers of buffer_alignment must
// handle having no alignment.
TEST(Shards, BytesRoundUpToTheBufferAlignment) {
  EXPECT_EQ(data_bytes(box({{0, 3}, {0, 3}}), mid::Precision::F16{}), 18u);
  EXPECT_EQ(round_up(18, *buffer_alignment(mid::row_major(mid::Sharding::Rows, 4))), 32u);
  mid::Layout wide = mid::row_major(mid::Sharding::Rows, 4);
  wide.alignment = 64;
  EXPECT_EQ(buffer_alignment(wide), 64u);
  wide.alignment = 24;
  EXPECT_EQ(buffer_alignment(wide), std::nullopt);
}

// Each tile reads its own shard at offset 0x0 and writes its result at 0x40, with no exchange. The
// data region starts at 0x100000, so the call sees 0x100000 and 0x100040. Both 64-byte buffers are
// live only at step 0, giving peak and bound 128 and no gap.
TEST(Place, AnElementwiseKernelRunsOnEachTileOverItsOwnShard) {
  const mid::MidGraph graph = gelu_graph();
  const PlacementConfig config{2};
  auto placed = place(graph, config);
  ASSERT_THAT(placed, IsOk());
  ASSERT_EQ(placed->tiles.size(), 2u);
  for (std::uint16_t tile = 0; tile < 2; ++tile) {
    const TilePlacement& t = placed->tiles[tile];
    EXPECT_EQ(t.program, (TileProgram{tile, {ComputeStep{"vorn_gelu", 0x100040, {0x100000}, {16, 4}}}}));
    // Tile t holds rows 2t up to 2t+2: rows 0..2 on tile 0 and rows 2..4 on tile 1.
    const std::uint32_t rows = 2 * tile;
    EXPECT_EQ(t.buffers,
              (std::vector<Buffer>{
                  {BufferKind::Shard, {MidValueId(0), {}}, box({{rows, rows + 2}, {0, 8}}), 1, 64, 0x0, 0, 0},
                  {BufferKind::Shard, {MidValueId(1), {}}, box({{rows, rows + 2}, {0, 8}}), 1, 64, 0x40, 0, 0},
              }));
    EXPECT_EQ(t.report, (MemoryReport{128, 128, 0}));
  }
  EXPECT_THAT(verify(*placed, graph, config), IsOk());
}

// The add reads all of b, but each tile holds only a shard, so three exchanges fill a 32-byte
// gathered copy at 0x40 in two 16-byte pieces before the add at step 3. Rows are nine 32-bit
// words, or 36 bytes, apart, hence 0x20000, 0x20024 and 0x20048.
TEST(Place, ABroadcastOperandIsGatheredFromEveryTileBeforeTheKernel) {
  const mid::MidGraph graph = bias_graph();
  const PlacementConfig config{2};
  auto placed = place(graph, config);
  ASSERT_THAT(placed, IsOk());
  ASSERT_EQ(placed->tiles.size(), 2u);
  // Phase 0 in (source, destination) order: 0->0, 0->1, 1->0, 1->1; b's halves land 16 bytes apart.
  EXPECT_EQ(placed->tiles[0].program,
            (TileProgram{0,
                         {ExchangeStep{0x20000, row(0x00000000, 0x100060, 0x100040, 16)},
                          ExchangeStep{0x20024, row(0x00000001, 0x100060, 0x100040, 16)},
                          ExchangeStep{0x20048, row(0x00010000, 0x100060, 0x100050, 16)},
                          ComputeStep{"vorn_add", 0x100070, {0x100000, 0x100040}, {16, 16, 8, 4}}}}));
  EXPECT_EQ(placed->tiles[1].program,
            (TileProgram{1,
                         {ExchangeStep{0x20000, row(0x00000001, 0x100060, 0x100040, 16)},
                          ExchangeStep{0x20024, row(0x00010000, 0x100060, 0x100050, 16)},
                          ExchangeStep{0x20048, row(0x00010001, 0x100060, 0x100050, 16)},
                          ComputeStep{"vorn_add", 0x100070, {0x100000, 0x100040}, {16, 16, 8, 4}}}}));
  // The gathered copy, like the shard below, is live from step 0 through the add at step 3.
  EXPECT_EQ(to_string(placed->tiles[0].buffers[2]),
            "Buffer { kind: Gathered, value: MidValueId(1), elements: [0..8], pieces: 2, bytes: 32, offset: 0x40, "
            "first_step: 0, last_step: 3 }");
  EXPECT_EQ(to_string(placed->tiles[1].buffers[1]),
            "Buffer { kind: Shard, value: MidValueId(1), elements: [4..8], pieces: 1, bytes: 16, offset: 0x60, "
            "first_step: 0, last_step: 3 }");
  EXPECT_EQ(placed->tiles[1].report, (MemoryReport{176, 176, 0}));
  EXPECT_THAT(verify(*placed, graph, config), IsOk());
  // Each tile's program is also simulated on its own; nullopt means the run matched its steps.
  for (const TilePlacement& tile : placed->tiles) EXPECT_EQ(testing::simulation_fault(tile, config), std::nullopt);
}

TEST(Place, LoopsUnrollIntoOneValuePerIteration) {
  const mid::MidGraph graph = loop_graph(3);
  const PlacementConfig config{4};
  auto placed = place(graph, config);
  ASSERT_THAT(placed, IsOk());
  ASSERT_EQ(placed->tiles.size(), 4u);
  std::vector<std::string> calls;
  // Collects tile 2's compute symbols in step order, skipping its exchanges.
  for (const TileStep& step : placed->tiles[2].program.steps) {
    if (const auto* compute = std::get_if<ComputeStep>(&step.alternative)) calls.push_back(compute->symbol);
  }
  // Three iterations of add and gelu, then the gemm's operands rearranged and the gemm.
  EXPECT_EQ(calls, (std::vector<std::string>{"vorn_add", "vorn_gelu", "vorn_add", "vorn_gelu", "vorn_add", "vorn_gelu",
                                             "vorn_rearrange", "vorn_rearrange", "vorn_gemm_f16_f32"}));
  std::vector<std::string> iterations;
  for (const Buffer& buffer : placed->tiles[2].buffers) {
    // Only buffers of unrolled values carry an iteration list, printed as MidValueId(n)@[i].
    if (!buffer.value.iterations.empty()) iterations.push_back(to_string(buffer.value));
  }
  // Tile 2 may hold other instances as well; only iterations 0 and 2 of value 5 are required.
  EXPECT_THAT(iterations, ::testing::IsSupersetOf({"MidValueId(5)@[0]", "MidValueId(5)@[2]"}));
  EXPECT_THAT(verify(*placed, graph, config), IsOk());
}

// The weight w is read by two gemms: gathered once per tile and kept; where the kept copy does
// not fit, each gemm gathers its own and the plan fits again.
TEST(Place, AGatheredCopyServesLaterReadersUnlessMemoryIsShort) {
  const mid::MidGraph graph = testing::twice_weighted_graph();
  const auto gathered = [](const TilePlacement& tile) {
    return std::ranges::count_if(tile.buffers, [](const Buffer& buffer) { return buffer.kind == BufferKind::Gathered; });
  };
  const auto exchanges = [](const TilePlacement& tile) {
    return std::ranges::count_if(tile.program.steps,
                                 [](const TileStep& s) { return std::holds_alternative<ExchangeStep>(s.alternative); });
  };
  auto roomy = place(graph, PlacementConfig{2});
  ASSERT_THAT(roomy, IsOk());
  std::uint64_t peak = 0;
  for (const TilePlacement& tile : roomy->tiles) peak = std::max(peak, tile.report.peak);
  // One alignment below the roomy peak, so the kept gathered copy no longer fits. with_data_bytes
  // takes a 32-bit count, hence the cast.
  const PlacementConfig tight = PlacementConfig{2}.with_data_bytes(static_cast<std::uint32_t>(peak - kBufferAlignment));
  auto short_of_memory = place(graph, tight);
  ASSERT_THAT(short_of_memory, IsOk());
  EXPECT_THAT(verify(*short_of_memory, graph, tight), IsOk());
  const TilePlacement& kept = roomy->tiles[0];
  const TilePlacement& single = short_of_memory->tiles[0];
  // Under the tighter limit, tile 0 holds more gathered buffers and runs more exchanges, because
  // each gemm gathers its own copy.
  EXPECT_LT(gathered(kept), gathered(single));
  EXPECT_LT(exchanges(kept), exchanges(single));
  for (const TilePlacement& tile : short_of_memory->tiles) EXPECT_LE(tile.report.peak, tight.data_bytes);
}

TEST(PlaceErrors, NameTheTileTheValueOrTheOperation) {
  // Gelu with seven arguments: one input address and seven words do not fit seven registers.
  class WideGelu final : public KernelLibrary {
   public:
    // Reads are delegated to the reference library, so the operand boxes stay as usual and only
    // the call differs.
    std::vector<ElementBox> reads(const mid::MidOperationKind& kind, std::span<const mid::TensorType> operands,
                                  const mid::TensorType& result, const ElementBox& result_box) const override {
      return reference.reads(kind, operands, result, result_box);
    }
    std::optional<KernelCall> call(const mid::MidOperationKind&, std::span<const KernelOperand>, const mid::TensorType&,
                                   const ElementBox&) const override {
      return KernelCall{"vorn_gelu", {1, 2, 3, 4, 5, 6, 7}};
    }
    ReferenceKernelLibrary reference;
  };
  class InactiveRows final : public ExchangePlanner {
   public:
    // Every row is marked inactive, and transfer reads none back, which place reports as BadRow at
    // tile 0, operation 0.
    std::vector<std::uint32_t> row(const Transfer&) const override {
      return {INACTIVE_EXCHANGE_WORD, 0, 0, 0, 0, 0, 0, 0, 0};
    }
    std::optional<Transfer> transfer(std::span<const std::uint32_t>) const override { return std::nullopt; }
  };
  const WideGelu wide;
  const InactiveRows inactive;
  // A symbol table lacking the gelu kernel, for the Symbol error.
  SymbolTable without_gelu = reference_symbols();
  without_gelu.erase("vorn_gelu");
  mid::MidGraph broken = gelu_graph();
  // Value 9 is not defined by the gelu graph, so the verifier's UndefinedOutput comes back wrapped
  // in InvalidGraph.
  broken.outputs = {MidValueId(9)};

  struct Row {
    std::string name;
    mid::MidGraph graph;
    PlacementConfig config;
    PlacementError expected;
    std::string text;
  };
  // Worked numbers: 128 bytes is the gelu peak, against 64 available. Rows at 0x1ff000 plus 0x2000
  // end at 0x201000, which is past 0x200000. Rows at 0x100000 overlap the data region that starts
  // there. Three 36-byte bias rows need 108 bytes, but only 64 are given. The gelu values span a
  // group of 2 tiles, more than the 1 configured.
  const Row rows[] = {
      {"out of memory", gelu_graph(), PlacementConfig{2}.with_data_bytes(64),
       PlacementError::OutOfMemory{0, 0, 128, 64}, "OutOfMemory { tile: 0, step: 0, needed: 128, capacity: 64 }"},
      {"unroll limit", loop_graph(3), PlacementConfig{4}.with_max_unrolled_operations(5),
       PlacementError::UnrollLimit{0, 5}, "UnrollLimit { operation: 0, limit: 5 }"},
      {"kernel too wide", gelu_graph(), PlacementConfig{2}.with_kernels(wide),
       PlacementError::KernelRegisters{0, 0, "vorn_gelu", 8},
       "KernelRegisters { tile: 0, operation: 0, symbol: \"vorn_gelu\", registers: 8 }"},
      {"missing kernel symbol", gelu_graph(), PlacementConfig{2}.with_symbols(without_gelu),
       PlacementError::Symbol{0, "vorn_gelu"}, "Symbol { tile: 0, name: \"vorn_gelu\" }"},
      {"inactive row", bias_graph(), PlacementConfig{2}.with_exchanges(inactive), PlacementError::BadRow{0, 0},
       "BadRow { tile: 0, operation: 0 }"},
      {"too few tiles", gelu_graph(), PlacementConfig{1}, PlacementError::TileGroup{MidValueId(0), 2, 1},
       "TileGroup { value: MidValueId(0), group: 2, tiles: 1 }"},
      {"rows out of reach", gelu_graph(), PlacementConfig{2}.with_rows(0x1ff000, 0x2000),
       PlacementError::Config{"code or rows end past the reach of call (0x200000)"},
       "Config { reason: \"code or rows end past the reach of call (0x200000)\" }"},
      {"rows over data", gelu_graph(), PlacementConfig{2}.with_rows(0x100000, 0x100),
       PlacementError::Config{"two regions overlap"}, "Config { reason: \"two regions overlap\" }"},
      {"row space", bias_graph(), PlacementConfig{2}.with_rows(0x20000, 64), PlacementError::OutOfRowSpace{0, 108, 64},
       "OutOfRowSpace { tile: 0, needed: 108, capacity: 64 }"},
      {"graph that does not verify", broken, PlacementConfig{2},
       PlacementError::InvalidGraph{mid::MidViolation::UndefinedOutput{MidValueId(9)}},
       "InvalidGraph(UndefinedOutput(MidValueId(9)))"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The error must match exactly, and its text is checked separately below.
    EXPECT_THAT(place(r.graph, r.config), FailsWith(r.expected));
    EXPECT_EQ(to_string(r.expected), r.text);
  }
}

}  // namespace
}  // namespace vorn_codegen::place

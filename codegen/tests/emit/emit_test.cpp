/*
 * Checks vorn_codegen::emit end to end. It turns a TileProgram, a symbol table, host phases and
 * options into a little-endian byte image plus the list of exchange rows it placed. The golden
 * listings fix the layout: initialization phases once, then, for more than one invocation, a
 * prologue that stores the count in an 8-byte slot below r11. The loop body holds the input
 * phases, exchange setup for active rows, the samples, each step and the output phases. The
 * count-down branch follows, and every image ends with a jump through r0 to
 * vornkit_static_complete. A separate table pins down which error is reported when several would
 * apply.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vorn/codegen/emit.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::invalid;
using testing::Listing;
using testing::Lists;
using testing::row;
using testing::runtime_symbols;
using testing::schedule;
using testing::without;
using testing::words_of;
using vorn::testing::FailsWith;

// Holds only the completion routine and the kernel. A case that succeeds with it shows that no
// other runtime routine was looked up, and a case that fails with it names the first routine that
// was needed.
const SymbolTable kOnlyCompleteAndGemm{{"vornkit_static_complete", 0x50004}, {"gemm", 0x51000}};

// Tile 7 with one exchange row at 0x60000 followed by a gemm call. A first row word of 0 makes the
// row active, so exchange setup and a barrier call appear; 0x40c00000 leaves it inactive, with
// neither.
TileProgram typical_program(std::uint32_t first_row_word) {
  return {7, {ExchangeStep{0x60000, row(first_row_word)}, ComputeStep{"gemm", 0x70000, {0x71000, 0x72000}, {0x40}}}};
}

// Tile 0 calling gemm with one input and no arguments. The profile gives the sample addresses
// taken before and after the step, as in one_gemm({0x80008, 0x8000c}), or one side only when the
// other is nullopt.
TileProgram one_gemm(StepProfile profile = {}) { return {0, {ComputeStep{"gemm", 0x70000, {0x71000}, {}, profile}}}; }

struct EmitCase {
  const char* name;
  TileProgram program;
  SymbolTable symbols;
  HostProgram host;
  CodegenOptions options;
  Listing words;
  // The exchange rows emit reports beside the image, each with the address it was placed at, in
  // the order the program lists them.
  std::vector<PlacedExchangeRow> rows;
};

// With three invocations the prologue fills 0x52000 to 0x52008, so the loop restarts at 0x5200c
// and exits to 0x52030, the thirteenth word, where the slot is released. With the default code
// address 0 and a count of 0x100000, the count takes three words, moving the restart to 0x14 and
// the exit to 0x2c. In the full case, the branch back goes to the input phase at 0x52018, so
// initialization runs once while the initial sample repeats each invocation. Exchange setup
// appears once for two rows because only one is active. The last case ends exactly at 2^32: two
// words from 0xFFFFFFF8.
TEST(Emit, WritesEverySectionWordForWord) {
  const EmitCase cases[] = {
      {"inactive row and a kernel; no runtime routine but complete is needed",
       typical_program(0x40c00000),
       kOnlyCompleteAndGemm,
       {},
       {.code_address = 0x52000},
       {
           {0x41800003, ".word 0x41800003"},
           {0x18A18000, "call 0x60000, r10"},
           {0x19270000, "setzi r2, 0x70000"},
           {0x19371000, "setzi r3, 0x71000"},
           {0x19472000, "setzi r4, 0x72000"},
           {0x19500040, "setzi r5, 0x40"},
           {0x18A14400, "call 0x51000, r10"},
           {0x19050004, "setzi r0, 0x50004"},
           {0x43000000, "br r0"},
       },
       {{0x60000, row(0x40c00000)}}},
      {"empty program",
       {},
       runtime_symbols(),
       {},
       {},
       {
           {0x19050004, "setzi r0, 0x50004"},
           {0x43000000, "br r0"},
       },
       {}},
      {"active row: exchange setup and barrier",
       typical_program(0),
       runtime_symbols(),
       {},
       {.code_address = 0x52000},
       {
           {0x43F080A7, "put 0xa7, r15"},
           {0x43F080A4, "put 0xa4, r15"},
           {0x19800001, "setzi r8, 0x1"},
           {0x438080A6, "put 0xa6, r8"},
           {0x41800003, ".word 0x41800003"},
           {0x18714000, "call 0x50000, r7"},
           {0x18A18000, "call 0x60000, r10"},
           {0x19270000, "setzi r2, 0x70000"},
           {0x19371000, "setzi r3, 0x71000"},
           {0x19472000, "setzi r4, 0x72000"},
           {0x19500040, "setzi r5, 0x40"},
           {0x18A14400, "call 0x51000, r10"},
           {0x19050004, "setzi r0, 0x50004"},
           {0x43000000, "br r0"},
       },
       {{0x60000, row(0)}}},
      {"three invocations",
       one_gemm(),
       kOnlyCompleteAndGemm,
       {},
       {.code_address = 0x52000, .invocations = 3},
       {
           {0x22BBFFF8, "add r11, r11, -8"},
           {0x19000003, "setzi r0, 0x3"},
           {0x4FB0F000, "st32 r0, r11, r15, 0"},
           {0x19270000, "setzi r2, 0x70000"},
           {0x19371000, "setzi r3, 0x71000"},
           {0x18A14400, "call 0x51000, r10"},
           {0x01B0F000, "ld32 r0, r11, r15, 0"},
           {0x2200FFFF, "add r0, r0, -1"},
           {0x4FB0F000, "st32 r0, r11, r15, 0"},
           {0x1301480C, "brz r0, 0x52030"},
           {0x1905200C, "setzi r0, 0x5200c"},
           {0x43000000, "br r0"},
           {0x22BB0008, "add r11, r11, 8"},
           {0x19050004, "setzi r0, 0x50004"},
           {0x43000000, "br r0"},
       },
       {}},
      {"samples: initial, around the step, final",
       one_gemm({0x80008, 0x8000c}),
       without(runtime_symbols(), "vornkit_static_worker_barrier"),
       {},
       {.code_address = 0x52000, .initial_profile_address = 0x80000, .final_profile_address = 0x80004},
       {
           {0x19280000, "setzi r2, 0x80000"},
           {0x18A14004, "call 0x50010, r10"},
           {0x19280008, "setzi r2, 0x80008"},
           {0x18A14004, "call 0x50010, r10"},
           {0x19270000, "setzi r2, 0x70000"},
           {0x19371000, "setzi r3, 0x71000"},
           {0x18A14400, "call 0x51000, r10"},
           {0x1928000C, "setzi r2, 0x8000c"},
           {0x18A14004, "call 0x50010, r10"},
           {0x19280004, "setzi r2, 0x80004"},
           {0x18A14004, "call 0x50010, r10"},
           {0x19050004, "setzi r0, 0x50004"},
           {0x43000000, "br r0"},
       },
       {}},
      {"every section in order, two invocations",
       {3,
        {ExchangeStep{0x60000, row(0), {0x80008, 0x8000c}}, ExchangeStep{0x60024, row(0x40c00000)},
         ComputeStep{"gemm", 0x70000, {0x71000}}}},
       runtime_symbols(),
       {.initialize = {{0x70000, false, std::nullopt}},
        .inputs = {{0x60000, true, 0x61000}},
        .outputs = {{0x74000, false, std::nullopt}}},
       {.code_address = 0x52000, .invocations = 2, .initial_profile_address = 0x80000},
       {
           {0x19200001, "setzi r2, 0x1"},  // initialization phase, 0x52000
           {0x19370000, "setzi r3, 0x70000"},
           {0x18914003, "call 0x5000c, r9"},
           {0x22BBFFF8, "add r11, r11, -8"},  // loop prologue, 0x5200c
           {0x19000002, "setzi r0, 0x2"},
           {0x4FB0F000, "st32 r0, r11, r15, 0"},
           {0x19200001, "setzi r2, 0x1"},  // input phase, 0x52018
           {0x19361000, "setzi r3, 0x61000"},
           {0x19460000, "setzi r4, 0x60000"},
           {0x18914002, "call 0x50008, r9"},
           {0x43F080A7, "put 0xa7, r15"},  // exchange setup, 0x52028
           {0x43F080A4, "put 0xa4, r15"},
           {0x19800001, "setzi r8, 0x1"},
           {0x438080A6, "put 0xa6, r8"},
           {0x19280000, "setzi r2, 0x80000"},  // initial sample, 0x52038
           {0x18A14004, "call 0x50010, r10"},
           {0x19280008, "setzi r2, 0x80008"},  // sample before the row, 0x52040
           {0x18A14004, "call 0x50010, r10"},
           {0x41800003, ".word 0x41800003"},  // active row with barrier, 0x52048
           {0x18714000, "call 0x50000, r7"},
           {0x18A18000, "call 0x60000, r10"},
           {0x1928000C, "setzi r2, 0x8000c"},  // sample after the row, 0x52054
           {0x18A14004, "call 0x50010, r10"},
           {0x41800003, ".word 0x41800003"},  // inactive row, 0x5205c
           {0x18A18009, "call 0x60024, r10"},
           {0x19270000, "setzi r2, 0x70000"},  // kernel, 0x52064
           {0x19371000, "setzi r3, 0x71000"},
           {0x18A14400, "call 0x51000, r10"},
           {0x19200001, "setzi r2, 0x1"},  // output phase, 0x52070
           {0x19374000, "setzi r3, 0x74000"},
           {0x18914003, "call 0x5000c, r9"},
           {0x01B0F000, "ld32 r0, r11, r15, 0"},  // count down, exit to done, 0x5207c
           {0x2200FFFF, "add r0, r0, -1"},
           {0x4FB0F000, "st32 r0, r11, r15, 0"},
           {0x13014825, "brz r0, 0x52094"},
           {0x19052018, "setzi r0, 0x52018"},  // back to invocation_start, 0x5208c
           {0x43000000, "br r0"},
           {0x22BB0008, "add r11, r11, 8"},    // done: release the slot, 0x52094
           {0x19050004, "setzi r0, 0x50004"},  // complete
           {0x43000000, "br r0"},
       },
       {{0x60000, row(0)}, {0x60024, row(0x40c00000)}}},
      {"wide invocation count",
       {},
       kOnlyCompleteAndGemm,
       {},
       {.invocations = 0x100000},
       {
           {0x22BBFFF8, "add r11, r11, -8"},
           {0x19000100, "setzi r0, 0x100"},
           {0x4200A00C, "shl r0, r0, 12"},
           {0x22000000, "add r0, r0, 0"},
           {0x4FB0F000, "st32 r0, r11, r15, 0"},
           {0x01B0F000, "ld32 r0, r11, r15, 0"},
           {0x2200FFFF, "add r0, r0, -1"},
           {0x4FB0F000, "st32 r0, r11, r15, 0"},
           {0x1300000B, "brz r0, 0x2c"},
           {0x19000014, "setzi r0, 0x14"},
           {0x43000000, "br r0"},
           {0x22BB0008, "add r11, r11, 8"},
           {0x19050004, "setzi r0, 0x50004"},
           {0x43000000, "br r0"},
       },
       {}},
      {"largest code address the image fits below",
       {},
       kOnlyCompleteAndGemm,
       {},
       {.code_address = 0xFFFFFFF8},
       {
           {0x19050004, "setzi r0, 0x50004"},
           {0x43000000, "br r0"},
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Options left out of a case's designated initializer keep their defaults; an unset code
    // address is 0, as the wide-count case shows with its restart at 0x14.
    const auto generated = emit(c.program, c.symbols, c.host, c.options);
    // ASSERT returns from the whole test on a failed emit after printing its error, so the cases
    // after it are not run.
    ASSERT_TRUE(generated.has_value()) << generated.error();
    // words_of also fails the test if the image ends in a partial word.
    EXPECT_THAT(words_of(generated->bytes), Lists(c.words));
    // Checks that the placed rows match one for one, in order, including each row's words.
    EXPECT_THAT(generated->exchange_rows, ElementsAreArray(c.rows));
  }
}

// The typical inactive-row image is nine words, or 36 bytes. Its first word 0x41800003 must be
// stored as 03 00 80 41 and the call after it as 00 80 A1 18, lowest byte first.
TEST(Emit, ImageIsLittleEndian) {
  const auto generated = emit(typical_program(0x40c00000), kOnlyCompleteAndGemm, {}, {.code_address = 0x52000});
  ASSERT_TRUE(generated.has_value());
  ASSERT_EQ(generated->bytes.size(), 36u);
  EXPECT_THAT(std::vector(generated->bytes.begin(), generated->bytes.begin() + 8),
              ElementsAre(0x03, 0x00, 0x80, 0x41, 0x00, 0x80, 0xA1, 0x18));
}

struct FailureCase {
  const char* name;
  TileProgram program;
  SymbolTable symbols;
  HostProgram host;
  CodegenOptions options;
  // The only error expected; emit must return no image at all.
  CodegenError error;
};

// Each case arranges for several checks to fail at once and expects the earliest one to be
// reported. A zero invocation count comes before validation, and validation comes before any
// lookup. vornkit_static_complete is looked up first, even for an empty program. The initial
// sample routine and the input-phase routines are looked up before the barrier. The completion
// routine is reached by a jump, so its address is never encoded in a call. The last cases show
// that the loop exit, the restart address and the image end must all stay below 2^32 and within
// branch reach.
TEST(Emit, ReportsTheFirstFailureInCheckOrder) {
  // Row address 3 is not word aligned. Paired with an empty symbol table, this program shows
  // whether validation or lookup runs first.
  const TileProgram misaligned{0, {ExchangeStep{3, {}}}};
  // An active input phase, which makes emit need vornkit_static_host_run.
  const HostProgram active_input{.inputs = {{0x60000, true, 0x61000}}};
  const FailureCase cases[] = {
      {"zero invocations before validation and symbols",
       misaligned,
       {},
       {},
       {.invocations = 0},
       invalid("invocation count must be nonzero")},
      {"validation before symbols", misaligned, {}, {}, {}, invalid("exchange row address is not word aligned")},
      {"complete is needed even by an empty program",
       {},
       without(runtime_symbols(), "vornkit_static_complete"),
       {},
       {},
       invalid("missing runtime symbol vornkit_static_complete")},
      {"complete before the phases' routines",
       {},
       {},
       active_input,
       {},
       invalid("missing runtime symbol vornkit_static_complete")},
      {"barrier for an active row",
       typical_program(0),
       without(runtime_symbols(), "vornkit_static_worker_barrier"),
       {},
       {},
       invalid("missing runtime symbol vornkit_static_worker_barrier")},
      {"initial sample before the barrier",
       typical_program(0),
       kOnlyCompleteAndGemm,
       {},
       {.initial_profile_address = 0x80000},
       invalid("missing runtime symbol vornkit_static_sample_cycle")},
      {"input phases before the barrier",
       typical_program(0),
       kOnlyCompleteAndGemm,
       active_input,
       {},
       invalid("missing runtime symbol vornkit_static_host_run")},
      {"a step's sample",
       one_gemm({std::nullopt, 0x80000}),
       kOnlyCompleteAndGemm,
       {},
       {},
       invalid("missing runtime symbol vornkit_static_sample_cycle")},
      {"missing kernel",
       typical_program(0x40c00000),
       without(runtime_symbols(), "gemm"),
       {},
       {},
       invalid("tile 7 references missing kernel symbol gemm")},
      {"output phases",
       one_gemm(),
       kOnlyCompleteAndGemm,
       {.outputs = {{0x74000, false, std::nullopt}}},
       {},
       invalid("missing runtime symbol vornkit_static_repeat_call")},
      {"row out of call reach",
       {0, {ExchangeStep{0x200000, row(0x40c00000)}}},
       runtime_symbols(),
       {},
       {},
       schedule("call operand")},
      {"unaligned barrier",
       typical_program(0),
       testing::with(runtime_symbols(), "vornkit_static_worker_barrier", 2),
       {},
       {},
       schedule("call operand")},
      {"unaligned completion is reached by a jump, so only the image limit applies",
       {},
       testing::with(runtime_symbols(), "vornkit_static_complete", 0xFFFFFFFF),
       {},
       {.code_address = 0xFFFFFFFC},
       invalid("generated code address overflow")},
      {"loop exit out of branch reach",
       one_gemm(),
       runtime_symbols(),
       {},
       {.code_address = 0x1FFFF0, .invocations = 2},
       schedule("brz operand")},
      {"unaligned code address breaks the loop exit",
       one_gemm(),
       runtime_symbols(),
       {},
       {.code_address = 0x52002, .invocations = 2},
       schedule("brz operand")},
      {"invocation_start past 2^32 with one invocation",
       {},
       runtime_symbols(),
       {.initialize = {{0x70000, false, std::nullopt}}},
       {.code_address = 0xFFFFFFF8},
       invalid("generated code address overflow")},
      {"loop exit past 2^32",
       {},
       runtime_symbols(),
       {},
       {.code_address = 0xFFFFFFF0, .invocations = 2},
       invalid("generated code address overflow")},
      {"image past 2^32",
       {},
       runtime_symbols(),
       {},
       {.code_address = 0xFFFFFFFC},
       invalid("generated code address overflow")},
  };
  // FailsWith checks both that emit failed and that the error equals the expected one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(emit(c.program, c.symbols, c.host, c.options), FailsWith(c.error));
  }
}

}  // namespace
}  // namespace vorn_codegen

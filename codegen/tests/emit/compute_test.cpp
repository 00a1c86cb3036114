/*
 * Checks detail::emit_compute, which writes one kernel call for tile 7 into a TileCode buffer. It
 * loads the output address into r2, each input into the next register from r3, and each argument
 * after those, then calls the kernel with r10 as the link register. Each case starts from a new
 * buffer, runs the emitter, and compares both the outcome and every word left behind. Failures are
 * therefore checked for the loads they keep as well as for their error. The register-count checks
 * run before any word is written, while the kernel lookup and the call encoding come after the
 * loads.
 */
#include <cstdint>
#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "detail.hpp"
#include "fixtures.hpp"

namespace vorn_codegen {
namespace {

using testing::invalid;
using testing::Listing;
using testing::Lists;
using testing::runtime_symbols;
using testing::schedule;

// One compute step emitted into an empty buffer: the words in the buffer afterwards (also after a
// failure, which leaves the loads written before it) and the error, if any.
struct ComputeCase {
  const char* name;
  ComputeStep step;
  SymbolTable symbols;
  Listing words;
  // Left empty in the cases that expect success; the buffer is compared whether or not an error is
  // expected.
  std::optional<CodegenError> error = std::nullopt;
};

TEST(EmitCompute, LoadsOutputThenInputsThenArgumentsAndCallsTheKernel) {
  // Seven copies of one address, so this case checks register numbering rather than values: with
  // r2 taken by the output, the inputs land in r3 to r9.
  const std::vector<std::uint32_t> seven(7, 0x71000);
  // Values up to 0x80000 load here in one setzi, while 0x100000 and wider take setzi, shl 12 and
  // add. For example, 0x12345678 loads as 0x12345, shifted to 0x12345000, plus 1656 (0x678). The
  // kernel named vornkit_static_host_run resolves to 0x50008 from the same table, so kernels and
  // runtime routines share one lookup. The gem case shows that the lookup matches whole names
  // only.
  const ComputeCase cases[] = {
      {"two inputs and an argument",
       {"gemm", 0x70000, {0x71000, 0x72000}, {0x40}},
       runtime_symbols(),
       {
           {0x19270000, "setzi r2, 0x70000"},
           {0x19371000, "setzi r3, 0x71000"},
           {0x19472000, "setzi r4, 0x72000"},
           {0x19500040, "setzi r5, 0x40"},
           {0x18A14400, "call 0x51000, r10"},
       }},
      {"seven inputs fill registers 3 to 9",
       {"gemm", 0x70000, seven, {}},
       runtime_symbols(),
       {
           {0x19270000, "setzi r2, 0x70000"},
           {0x19371000, "setzi r3, 0x71000"},
           {0x19471000, "setzi r4, 0x71000"},
           {0x19571000, "setzi r5, 0x71000"},
           {0x19671000, "setzi r6, 0x71000"},
           {0x19771000, "setzi r7, 0x71000"},
           {0x19871000, "setzi r8, 0x71000"},
           {0x19971000, "setzi r9, 0x71000"},
           {0x18A14400, "call 0x51000, r10"},
       }},
      {"one input and six arguments",
       {"gemm", 0x70000, {0x71000}, {1, 2, 3, 4, 5, 6}},
       runtime_symbols(),
       {
           {0x19270000, "setzi r2, 0x70000"},
           {0x19371000, "setzi r3, 0x71000"},
           {0x19400001, "setzi r4, 0x1"},
           {0x19500002, "setzi r5, 0x2"},
           {0x19600003, "setzi r6, 0x3"},
           {0x19700004, "setzi r7, 0x4"},
           {0x19800005, "setzi r8, 0x5"},
           {0x19900006, "setzi r9, 0x6"},
           {0x18A14400, "call 0x51000, r10"},
       }},
      {"wide values take three words each",
       {"gemm", 0x100000, {0x12345678}, {0xFFFFFFFF}},
       runtime_symbols(),
       {
           {0x19200100, "setzi r2, 0x100"},
           {0x4222A00C, "shl r2, r2, 12"},
           {0x22220000, "add r2, r2, 0"},
           {0x19312345, "setzi r3, 0x12345"},
           {0x4233A00C, "shl r3, r3, 12"},
           {0x22330678, "add r3, r3, 1656"},
           {0x194FFFFF, "setzi r4, 0xfffff"},
           {0x4244A00C, "shl r4, r4, 12"},
           {0x22440FFF, "add r4, r4, 4095"},
           {0x18A14400, "call 0x51000, r10"},
       }},
      {"kernel named like a runtime routine",
       {"vornkit_static_host_run", 0, {0}},
       runtime_symbols(),
       {
           {0x19200000, "setzi r2, 0x0"},
           {0x19300000, "setzi r3, 0x0"},
           {0x18A14002, "call 0x50008, r10"},
       }},
      {"missing kernel after the loads",
       {"gemm", 0x70000, {0x71000, 0x72000}, {0x40}},
       testing::without(runtime_symbols(), "gemm"),
       {
           {0x19270000, "setzi r2, 0x70000"},
           {0x19371000, "setzi r3, 0x71000"},
           {0x19472000, "setzi r4, 0x72000"},
           {0x19500040, "setzi r5, 0x40"},
       },
       invalid("tile 7 references missing kernel symbol gemm")},
      {"name match is exact",
       {"gem", 0x70000, {0x71000}},
       runtime_symbols(),
       {
           {0x19270000, "setzi r2, 0x70000"},
           {0x19371000, "setzi r3, 0x71000"},
       },
       invalid("tile 7 references missing kernel symbol gem")},
      {"unaligned kernel",
       {"gemm", 0x70000, {0x71000}},
       testing::with(runtime_symbols(), "gemm", 0x51002),
       {
           {0x19270000, "setzi r2, 0x70000"},
           {0x19371000, "setzi r3, 0x71000"},
       },
       schedule("call operand")},
      {"kernel out of reach",
       {"gemm", 0x70000, {0x71000}},
       testing::with(runtime_symbols(), "gemm", 0xFFFFFFFC),
       {
           {0x19270000, "setzi r2, 0x70000"},
           {0x19371000, "setzi r3, 0x71000"},
       },
       schedule("call operand")},
      // Unvalidated steps: the encoder rejects register 16 before any register number could pass 255.
      {"thirteen inputs and an argument reach register 16",
       {"gemm", 0, std::vector<std::uint32_t>(13, 0), {0}},
       runtime_symbols(),
       {
           {0x19200000, "setzi r2, 0x0"},
           {0x19300000, "setzi r3, 0x0"},
           {0x19400000, "setzi r4, 0x0"},
           {0x19500000, "setzi r5, 0x0"},
           {0x19600000, "setzi r6, 0x0"},
           {0x19700000, "setzi r7, 0x0"},
           {0x19800000, "setzi r8, 0x0"},
           {0x19900000, "setzi r9, 0x0"},
           {0x19A00000, "setzi r10, 0x0"},
           {0x19B00000, "setzi r11, 0x0"},
           {0x19C00000, "setzi r12, 0x0"},
           {0x19D00000, "setzi r13, 0x0"},
           {0x19E00000, "setzi r14, 0x0"},
           {0x19F00000, "setzi r15, 0x0"},
       },
       schedule("setzi operand")},
      {"253 inputs overflow the argument registers",
       {"gemm", 0, std::vector<std::uint32_t>(253, 0)},
       runtime_symbols(),
       {},
       invalid("kernel input register overflow")},
      {"256 inputs overflow the input count",
       {"gemm", 0, std::vector<std::uint32_t>(256, 0)},
       runtime_symbols(),
       {},
       invalid("kernel input count exceeds u8")},
  };
  // Each case gets a fresh TileCode, so words from an earlier case never show up in a later
  // listing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::TileCode code;
    // The tile number 7 passed here is the one the missing-kernel messages quote. An unaligned
    // kernel (0x51002) or an unreachable one (0xFFFFFFFC) fails only when the call word is
    // encoded, after all the loads are written.
    testing::expect_outcome(detail::emit_compute(code, 7, c.step, c.symbols), c.error);
    // Compared even on failure. A lookup or call-encoding failure keeps the loads before it,
    // whereas the 253- and 256-input cases leave the buffer empty because the counts are checked
    // first.
    EXPECT_THAT(code.words(), Lists(c.words));
  }
}

}  // namespace
}  // namespace vorn_codegen

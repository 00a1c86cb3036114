/*
 * Checks two emitters that write runtime calls into a TileCode buffer. detail::emit_host_phases
 * groups a phase list into runs. Consecutive inactive phases form one run whatever their addresses
 * and become a vornkit_static_repeat_call call, with the count in r2 and the first address in r3,
 * linked through r9. Consecutive active phases at one address form a run that calls
 * vornkit_static_host_run, with the count, run table and address in r2 to r4.
 * detail::emit_cycle_sample loads one address into r2 and calls vornkit_static_sample_cycle
 * through r10. Both are compared by outcome and by the words they leave in the buffer.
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
using testing::without;

// An active phase carries a run table, which only the first phase of each run needs; inactive()
// never sets one.
HostPhase active(std::uint32_t address, std::optional<std::uint32_t> run_table) { return {address, true, run_table}; }
HostPhase inactive(std::uint32_t address) { return {address, false, std::nullopt}; }

// One phase list emitted into an empty buffer: the words in the buffer afterwards and the error.
struct PhasesCase {
  const char* name;
  std::vector<HostPhase> phases;
  SymbolTable symbols;
  Listing words;
  // Left empty for cases that expect success; the words are compared either way.
  std::optional<CodegenError> error = std::nullopt;
};

// A routine is looked up only when a phase of its kind is present, and before any word is written.
// repeat_call is checked ahead of host_run whichever kind comes first, so a missing routine leaves
// the buffer empty. A missing run table on the first phase of a later run is found mid-emission,
// after that run's count is loaded. An unaligned host_run (0x50009) fails at the call word, after
// all three loads. The wide case loads 0x100000 as 0x100 shifted by 12, and 0xFFFFFFFC as 0xfffff
// shifted plus 4092.
TEST(EmitHostPhases, OneRoutineCallPerRunInListOrder) {
  const PhasesCase cases[] = {
      {"empty list needs no routine", {}, {}, {}},
      {"one active phase",
       {active(0x60000, 0x61000)},
       runtime_symbols(),
       {
           {0x19200001, "setzi r2, 0x1"},
           {0x19361000, "setzi r3, 0x61000"},
           {0x19460000, "setzi r4, 0x60000"},
           {0x18914002, "call 0x50008, r9"},
       }},
      {"inactive phases form one run whatever their addresses",
       {inactive(0x70000), inactive(0x74000)},
       without(runtime_symbols(), "vornkit_static_host_run"),
       {
           {0x19200002, "setzi r2, 0x2"},
           {0x19370000, "setzi r3, 0x70000"},
           {0x18914003, "call 0x5000c, r9"},
       }},
      {"an active run ends where the address changes",
       {active(0x60000, 0x61000), active(0x60000, 0x62000), active(0x64000, 0x65000)},
       without(runtime_symbols(), "vornkit_static_repeat_call"),
       {
           {0x19200002, "setzi r2, 0x2"},
           {0x19361000, "setzi r3, 0x61000"},
           {0x19460000, "setzi r4, 0x60000"},
           {0x18914002, "call 0x50008, r9"},
           {0x19200001, "setzi r2, 0x1"},
           {0x19365000, "setzi r3, 0x65000"},
           {0x19464000, "setzi r4, 0x64000"},
           {0x18914002, "call 0x50008, r9"},
       }},
      {"later phases of an active run need no run table",
       {active(0x60000, 0x61000), active(0x60000, std::nullopt)},
       runtime_symbols(),
       {
           {0x19200002, "setzi r2, 0x2"},
           {0x19361000, "setzi r3, 0x61000"},
           {0x19460000, "setzi r4, 0x60000"},
           {0x18914002, "call 0x50008, r9"},
       }},
      {"inactive, active, inactive",
       {inactive(0x70000), active(0x60000, 0x61000), inactive(0x74000)},
       runtime_symbols(),
       {
           {0x19200001, "setzi r2, 0x1"},
           {0x19370000, "setzi r3, 0x70000"},
           {0x18914003, "call 0x5000c, r9"},
           {0x19200001, "setzi r2, 0x1"},
           {0x19361000, "setzi r3, 0x61000"},
           {0x19460000, "setzi r4, 0x60000"},
           {0x18914002, "call 0x50008, r9"},
           {0x19200001, "setzi r2, 0x1"},
           {0x19374000, "setzi r3, 0x74000"},
           {0x18914003, "call 0x5000c, r9"},
       }},
      {"wide values",
       {active(0xFFFFFFFC, 0x100000)},
       runtime_symbols(),
       {
           {0x19200001, "setzi r2, 0x1"},
           {0x19300100, "setzi r3, 0x100"},
           {0x4233A00C, "shl r3, r3, 12"},
           {0x22330000, "add r3, r3, 0"},
           {0x194FFFFF, "setzi r4, 0xfffff"},
           {0x4244A00C, "shl r4, r4, 12"},
           {0x22440FFC, "add r4, r4, 4092"},
           {0x18914002, "call 0x50008, r9"},
       }},
      {"first phase of a later run without a run table",
       {active(0x60000, 0x61000), active(0x64000, std::nullopt)},
       runtime_symbols(),
       {
           {0x19200001, "setzi r2, 0x1"},
           {0x19361000, "setzi r3, 0x61000"},
           {0x19460000, "setzi r4, 0x60000"},
           {0x18914002, "call 0x50008, r9"},
           {0x19200001, "setzi r2, 0x1"},
       },
       invalid("active host phase has no run table")},
      {"missing host_run writes nothing",
       {inactive(0x70000), active(0x60000, 0x61000)},
       without(runtime_symbols(), "vornkit_static_host_run"),
       {},
       invalid("missing runtime symbol vornkit_static_host_run")},
      {"repeat_call is resolved first",
       {active(0x60000, 0x61000), inactive(0x70000)},
       without(without(runtime_symbols(), "vornkit_static_host_run"), "vornkit_static_repeat_call"),
       {},
       invalid("missing runtime symbol vornkit_static_repeat_call")},
      {"unaligned host_run",
       {active(0x60000, 0x61000)},
       testing::with(runtime_symbols(), "vornkit_static_host_run", 0x50009),
       {
           {0x19200001, "setzi r2, 0x1"},
           {0x19361000, "setzi r3, 0x61000"},
           {0x19460000, "setzi r4, 0x60000"},
       },
       schedule("call operand")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh buffer per case, so each listing holds only the words of that case.
    detail::TileCode code;
    // Empty symbols in the first case show that an empty phase list looks nothing up.
    testing::expect_outcome(detail::emit_host_phases(code, c.symbols, c.phases), c.error);
    EXPECT_THAT(code.words(), Lists(c.words));
  }
}

// Unlike the phase emitter, this one loads the address before looking up the routine. A missing
// routine, or one at 0x200000, which is out of call reach, therefore leaves the setzi behind. A
// wide address such as 0x12345678 takes three words, exactly as the kernel loads do.
TEST(EmitCycleSample, LoadsTheAddressThenCallsTheSampleRoutine) {
  const struct {
    const char* name;
    std::uint32_t address;
    SymbolTable symbols;
    Listing words;
    std::optional<CodegenError> error = std::nullopt;
  } cases[] = {
      {"near address",
       0x80000,
       runtime_symbols(),
       {
           {0x19280000, "setzi r2, 0x80000"},
           {0x18A14004, "call 0x50010, r10"},
       }},
      {"wide address",
       0x12345678,
       runtime_symbols(),
       {
           {0x19212345, "setzi r2, 0x12345"},
           {0x4222A00C, "shl r2, r2, 12"},
           {0x22220678, "add r2, r2, 1656"},
           {0x18A14004, "call 0x50010, r10"},
       }},
      {"missing routine after the load",
       0x80000,
       without(runtime_symbols(), "vornkit_static_sample_cycle"),
       {{0x19280000, "setzi r2, 0x80000"}},
       invalid("missing runtime symbol vornkit_static_sample_cycle")},
      {"routine out of reach",
       0x80000,
       testing::with(runtime_symbols(), "vornkit_static_sample_cycle", 0x200000),
       {{0x19280000, "setzi r2, 0x80000"}},
       schedule("call operand")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::TileCode code;
    // The address is sampled through r2 whatever its width, and the call always uses the sample
    // routine from the table given.
    testing::expect_outcome(detail::emit_cycle_sample(code, c.symbols, c.address), c.error);
    EXPECT_THAT(code.words(), Lists(c.words));
  }
}

}  // namespace
}  // namespace vorn_codegen

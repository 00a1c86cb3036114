// Text forms of the emission values: what a failing comparison prints.
#include <string>

#include <gtest/gtest.h>

#include "vorn/codegen/emit.hpp"

namespace vorn_codegen {
namespace {

// Pairs a rendered string with the exact text it must equal.
struct TextCase {
  std::string actual;
  std::string expected;
};

// Optionals print as Some(x) or None, strings are quoted with escapes, and addresses, words and
// bytes print as unpadded lowercase hexadecimal, while tile numbers and invocation counts print in
// decimal.
TEST(ProgramText, NamesEveryFieldWithAddressesInHexadecimal) {
  // Most cases render through gtest's PrintToString, so each type needs a printer gtest can find;
  // the TileProgram case calls to_string directly.
  const TextCase cases[] = {
      {::testing::PrintToString(StepProfile{}), "StepProfile { before: None, after: None }"},
      {::testing::PrintToString(TileStep{ExchangeStep{0x60000, {0x40c00000, 0}, {0x80000, std::nullopt}}}),
       "Exchange(ExchangeStep { address: 0x60000, row: [0x40c00000, 0x0], "
       "profile: StepProfile { before: Some(0x80000), after: None } })"},
      {::testing::PrintToString(TileStep{ComputeStep{"ge\"mm", 0x70000, {0x71000, 0x172000}, {16}, {{}, 0xFFFFFFFF}}}),
       "Compute(ComputeStep { symbol: \"ge\\\"mm\", output_address: 0x70000, input_addresses: [0x71000, 0x172000], "
       "arguments: [0x10], profile: StepProfile { before: None, after: Some(0xffffffff) } })"},
      {to_string(TileProgram{65535, {ComputeStep{"k", 0, {}, {}, {}}}}),
       "TileProgram { tile: 65535, steps: [Compute(ComputeStep { symbol: \"k\", output_address: 0x0, "
       "input_addresses: [], arguments: [], profile: StepProfile { before: None, after: None } })] }"},
      {::testing::PrintToString(HostProgram{{}, {{0x90000, true, 0x91000}}, {{0x92000, false, {}}, {0, true, 0}}}),
       "HostProgram { initialize: [], inputs: [HostPhase { address: 0x90000, active: true, run_table: Some(0x91000) "
       "}], "
       "outputs: [HostPhase { address: 0x92000, active: false, run_table: None }, "
       "HostPhase { address: 0x0, active: true, run_table: Some(0x0) }] }"},
      {::testing::PrintToString(CodegenOptions{.code_address = 0x52000, .invocations = 10, .final_profile_address = 4}),
       "CodegenOptions { code_address: 0x52000, invocations: 10, initial_profile_address: None, "
       "final_profile_address: Some(0x4) }"},
      {::testing::PrintToString(GeneratedProgram{{0x03, 0x00, 0x80, 0xff}, {PlacedExchangeRow{0x60000, {1, 0x10}}}}),
       "GeneratedProgram { bytes: [0x3, 0x0, 0x80, 0xff], "
       "exchange_rows: [PlacedExchangeRow { address: 0x60000, words: [0x1, 0x10] }] }"},
  };
  // Each mismatch reports both strings.
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace vorn_codegen

// Every emission, run on the simulator, makes exactly the calls its program asks for.
//
// A seeded generator builds random valid programs (testing/include/vorn/testing/emit_cases.hpp,
// shared with the emission fuzz target); the test emits each, simulates the image and compares
// the trace with the one the program calls for.
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "vorn/support/text.hpp"
#include "vorn/testing/emit_cases.hpp"

namespace vorn_sim {
namespace {

TEST(EmitProperty, EverySimulatedEmissionMakesExactlyTheCallsItsProgramCallsFor) {
  vorn::testing::SeededSource source{std::mt19937(20261211)};
  vorn::testing::EmitCaseGenerator generator(source);
  for (int i = 0; i < 3000; ++i) {
    const vorn::testing::EmitCase c = generator.next();
    SCOPED_TRACE("program " + std::to_string(i) + " at code address " + vorn::support::hex(c.options.code_address));
    if (const std::optional<std::string> fault = vorn::testing::emission_fault(c)) FAIL() << *fault;
  }
}

}  // namespace
}  // namespace vorn_sim

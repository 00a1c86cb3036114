// Lowering descends into loop bodies on the native stack, so it stops at kMaxLoopDepth levels with
// an error value; deeper input is reported, never a crash.
#include <cstddef>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/codegen/mid.hpp"
#include "vorn/testing/expected.hpp"
#include "vorn/testing/nested_repeat.hpp"
#include "vorn/testing/small_stack.hpp"

namespace vorn_codegen::mid {
namespace {

using vorn::testing::FailsWith;
using vorn::testing::graph_with;
using vorn::testing::IsOk;
using vorn::testing::nested_repeat;

LoweringConfig config() {
  return LoweringConfig{4}.with_input(graph::ValueId{0}, TensorFormat{Precision::F16{}, row_major(Sharding::Rows, 4)});
}

// Lowering takes native stack per level up to the limit: well within 8 MiB in an optimised or a
// debug build, more under AddressSanitizer, whose frames are several times larger. The test gives
// it 64 MiB so that every build runs it alike.
TEST(Depth, LoweringTakesLoopsNestedToTheLimitAndReportsDeeperOnes) {
  vorn::testing::on_thread_with_stack(std::size_t{64} << 20, [] {
    const auto deepest = lower(graph_with(nested_repeat(kMaxLoopDepth)), config(), ToyCostModel{});
    ASSERT_THAT(deepest, IsOk());
    std::size_t levels = 0;
    for (const MidOperation* loop = &deepest->operations.back(); loop != nullptr; ++levels) {
      const auto& body = *std::get<MidRepeat>(loop->kind.alternative).body;
      loop = body.operations.empty() ? nullptr : &body.operations.back();
    }
    EXPECT_EQ(levels, kMaxLoopDepth);

    EXPECT_THAT(lower(graph_with(nested_repeat(kMaxLoopDepth + 1)), config(), ToyCostModel{}),
                FailsWith(LoweringError::LoopTooDeep{graph::OperationId{kMaxLoopDepth + 1}}));
    // A hundred thousand levels end the same way: the limit is checked before each body is entered.
    EXPECT_THAT(lower(graph_with(nested_repeat(100'000)), config(), ToyCostModel{}),
                FailsWith(LoweringError::LoopTooDeep{graph::OperationId{kMaxLoopDepth + 1}}));
  });
}

}  // namespace
}  // namespace vorn_codegen::mid

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/codegen/graph.hpp"

namespace vorn_codegen::graph {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A name is written in the text form's quoting, and that text escaped again for DOT, so quotes
// and backslashes in names cannot end the label early.
TEST(GraphDot, EscapesNamesTwice) {
  ComputeGraph graph;
  const ValueId a = *graph.host_input("a\"b\\c", {2, 2});
  ASSERT_TRUE(graph.set_outputs({a}).has_value());
  EXPECT_THAT(to_dot(graph), HasSubstr(R"(in0 [shape=invhouse, label="host_input \"a\\\"b\\\\c\"\n[2, 2]"];)"));
}

// Up to four uses are edges from the producer; a fifth turns every use into a reference node.
TEST(GraphDot, DrawsWidelyUsedValuesAsReferenceNodes) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {4, 4});
  const ValueId w = *graph.parameter("w", {4, 4});
  ValueId last = x;
  for (int i = 0; i < 4; ++i) last = *graph.gemm(last, w);
  ASSERT_TRUE(graph.set_outputs({last}).has_value());
  const std::string four = to_dot(graph);
  EXPECT_THAT(four, HasSubstr(R"(in1 -> op3 [label="%1 [4, 4]"];)"));
  EXPECT_THAT(four, Not(HasSubstr("ref0")));

  last = *graph.gemm(last, w);
  ASSERT_TRUE(graph.set_outputs({last}).has_value());
  const std::string five = to_dot(graph);
  EXPECT_THAT(five, Not(HasSubstr("in1 ->")));
  EXPECT_THAT(five, HasSubstr(R"(ref0 [shape=plaintext, fontsize=9, label="%1 [4, 4]"];)"));
  EXPECT_THAT(five, HasSubstr("ref4 -> op"));
  EXPECT_THAT(five, Not(HasSubstr("ref5")));
}

}  // namespace
}  // namespace vorn_codegen::graph

/*
 * Tests the small helpers around emission. It checks how a CodegenError renders as text, and that
 * an encoder error converts into one unchanged. It also covers how runtime routines resolve by
 * name and which tile steps count as active exchanges. Each test runs a table of cases, so the
 * failing input is named.
 */
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "detail.hpp"
#include "fixtures.hpp"
#include "vorn/codegen/emit.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen {
namespace {

using testing::invalid;
using testing::schedule;
using vorn::testing::FailsWith;
using vorn::testing::IsOkAndHolds;

// to_string and operator<< must give identical text; quotes and newlines in a message come out
// escaped, and an Exchange error nests its encoder variant's own form.
TEST(CodegenError, TextFormNamesTheVariantAndQuotesTheMessage) {
  const struct {
    CodegenError error;
    std::string text;
  } cases[] = {
      {invalid("compute symbol is empty"), R"(Invalid("compute symbol is empty"))"},
      {invalid("say \"hi\"\n"), R"(Invalid("say \"hi\"\n"))"},
      {schedule("call operand"), R"(Exchange(Schedule("call operand")))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.error), c.text);
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(CodegenError, WrapsAnEncoderErrorUnchanged) {
  const vorn_exchange::ExchangeError encoder = vorn_exchange::ExchangeError::Schedule{"brz operand"};
  // Plain initialization converts the encoder error; the held error must compare equal to the
  // original.
  const CodegenError wrapped = encoder;
  const auto* exchange = std::get_if<CodegenError::Exchange>(&wrapped.alternative);
  ASSERT_NE(exchange, nullptr);
  EXPECT_EQ(exchange->error, encoder);
  // Errors built by the detail helper and the test fixture must compare equal, so expectations may
  // use either.
  EXPECT_EQ(detail::invalid("x"), invalid("x"));
}

TEST(Symbol, ResolvesByExactNameOrNamesTheMissingRoutine) {
  const SymbolTable symbols = testing::runtime_symbols();
  // Lookup is by exact name: vornkit_static fails although longer names begin with it, and an
  // empty table fails with the same message naming the routine.
  EXPECT_THAT(detail::symbol(symbols, "vornkit_static_sample_cycle"), IsOkAndHolds(0x50010u));
  EXPECT_THAT(detail::symbol(symbols, "gemm"), IsOkAndHolds(0x51000u));
  EXPECT_THAT(detail::symbol(symbols, "vornkit_static"), FailsWith(invalid("missing runtime symbol vornkit_static")));
  EXPECT_THAT(detail::symbol(SymbolTable{}, "vornkit_static_complete"),
              FailsWith(invalid("missing runtime symbol vornkit_static_complete")));
}

TEST(ActiveExchange, OnlyTheInactiveFirstWordMakesARowInactive) {
  const struct {
    const char* name;
    TileStep step;
    bool active;
  } cases[] = {
      {"inactive first word", ExchangeStep{0x60000, {0x40c00000, 1, 2, 3, 4, 5, 6, 7, 8}}, false},
      {"first word zero", ExchangeStep{0x60000, testing::row(0)}, true},
      {"inactive word later in the row", ExchangeStep{0x60000, {1, 0x40c00000}}, true},
      {"empty row", ExchangeStep{0x60000, {}}, true},
      {"compute step", ComputeStep{"gemm", 0x70000, {0x71000}}, false},
  };
  // Only a row whose first word is 0x40c00000 is inactive; that word later in the row, a zero
  // first word or an empty row leave it active, and a compute step is never an active exchange.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(active_exchange(c.step), c.active);
  }
}

}  // namespace
}  // namespace vorn_codegen

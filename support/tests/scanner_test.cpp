/*
 * Tests a scanner that reads names, punctuation, keywords, quoted strings and range-checked
 * numbers from one text, tracking line and column as it goes. Each test runs a Scanner over a
 * literal and checks every read's Parsed result with matchers. Failures come back as ParseError
 * values, which carry a line, a column and a message. The error test pairs each malformed input
 * with its exact error. Quoted strings are also checked round trip against support::quoted.
 */
#include "vorn/support/scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vorn/support/text.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn::support {
namespace {

using vorn::testing::FailsWith;
using vorn::testing::IsOk;
using vorn::testing::IsOkAndHolds;

TEST(Scanner, ReadsALineOfTokensSkippingBlanksAndComments) {
  Scanner scanner("  gemm %3, \"a\\\"b\" 0x1F -7  # trailing comment\n\n  next");
  EXPECT_THAT(scanner.identifier(), IsOkAndHolds("gemm"));
  EXPECT_TRUE(scanner.accept("%"));
  // The argument is the largest value accepted. The read below passes with 0x1F as both text and
  // limit, so the limit is inclusive.
  EXPECT_THAT(scanner.unsigned_number(UINT32_MAX), IsOkAndHolds(3u));
  EXPECT_THAT(scanner.expect(","), IsOk());
  EXPECT_THAT(scanner.quoted_string(), IsOkAndHolds("a\"b"));
  EXPECT_THAT(scanner.unsigned_number(0x1F), IsOkAndHolds(0x1Fu));
  // Both bounds are inclusive, and -7 lies inside -8..7.
  EXPECT_THAT(scanner.signed_number(-8, 7), IsOkAndHolds(-7));
  EXPECT_TRUE(scanner.line_end().has_value());
  scanner.skip_empty_lines();
  EXPECT_EQ(scanner.line(), 3u);
  EXPECT_EQ(scanner.column(), 3u);
  EXPECT_TRUE(scanner.accept_keyword("next"));
  EXPECT_TRUE(scanner.at_end());
}

TEST(Scanner, KeywordsMatchWholeNamesOnly) {
  Scanner scanner("address add");
  // "add" is only a prefix of "address", so it is refused and the scanner stays put; "address"
  // still matches after it.
  EXPECT_FALSE(scanner.accept_keyword("add"));
  EXPECT_TRUE(scanner.accept_keyword("address"));
  EXPECT_TRUE(scanner.accept_keyword("add"));
}

TEST(Scanner, QuotedStringsReadBackWhatQuotedWrites) {
  // Covers the empty text, escaped tab, newline, quote and backslash, and control bytes. An
  // embedded NUL is kept by giving the length explicitly, and the last text holds non-ASCII bytes.
  for (const std::string& text :
       {std::string(""), std::string("plain"), std::string("tab\there\nnew \"q\" \\"), std::string("\x01\x1f\x7f", 3),
        std::string("nul\0byte", 8), std::string("caf\xc3\xa9")}) {
    const std::string written = support::quoted(text);
    SCOPED_TRACE(written);
    Scanner scanner(written);
    EXPECT_THAT(scanner.quoted_string(), IsOkAndHolds(text));
    // at_end shows the read consumed exactly what quoted wrote, closing quote included.
    EXPECT_TRUE(scanner.at_end());
  }
}

TEST(Scanner, NumbersAtTheEdgesOfTheirRange) {
  struct Case {
    const char* text;
    std::uint64_t limit;
    std::uint64_t value;
  };
  // Each value sits at or just under its limit. Hex takes a 0x prefix, and leading zeros in "007"
  // still read as decimal 7.
  for (const Case& row : {Case{"4294967295", UINT32_MAX, UINT32_MAX}, Case{"0xffffffff", UINT32_MAX, UINT32_MAX},
                          Case{"18446744073709551615", UINT64_MAX, UINT64_MAX}, Case{"0", 0, 0}, Case{"007", 7, 7},
                          Case{"999999999999999999", UINT64_MAX, 999999999999999999}}) {
    SCOPED_TRACE(row.text);
    Scanner scanner(row.text);
    EXPECT_THAT(scanner.unsigned_number(row.limit), IsOkAndHolds(row.value));
  }
  // One past the largest, and far past it: refused, not wrapped round.
  for (const char* text : {"18446744073709551616", "0x10000000000000000", "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    Scanner scanner(text);
    EXPECT_FALSE(scanner.unsigned_number(UINT64_MAX).has_value());
  }
  // Both ends of the 16-bit range are accepted, and "-0" reads as 0.
  Scanner negative("-32768 32767 -0");
  EXPECT_THAT(negative.signed_number(-32768, 32767), IsOkAndHolds(-32768));
  EXPECT_THAT(negative.signed_number(-32768, 32767), IsOkAndHolds(32767));
  EXPECT_THAT(negative.signed_number(-32768, 32767), IsOkAndHolds(0));
}

TEST(Scanner, ErrorsSayWhereWhatWasExpectedAndWhatWasFound) {
  struct Case {
    const char* text;
    ParseError error;
  };
  // Reads one token of the kind its first character announces, then (after a name) a comma.
  const auto first_token = [](Scanner& scanner) -> Parsed<void> {
    // Keeps only a failure, so every branch of first_token returns the same Parsed<void>.
    const auto drop = [](const auto& parsed) -> Parsed<void> {
      if (!parsed) return std::unexpected(parsed.error());
      return {};
    };
    // The next character picks the token kind: '"' a string, '-' an offset, a digit an address,
    // anything else a name followed by a comma.
    const char next = scanner.peek();
    if (next == '"') return drop(scanner.quoted_string());
    if (next == '-') return drop(scanner.signed_number(-32768, 32767, "an offset"));
    if (next >= '0' && next <= '9') return drop(scanner.unsigned_number(UINT32_MAX, "an address"));
    if (auto name = scanner.identifier("an operation"); !name) return drop(name);
    return scanner.expect(",", "after operand");
  };
  for (const Case& row : {
           Case{"gemm x", {1, 6, "expected ',' after operand, found 'x'"}},
           Case{"gemm\n", {1, 5, "expected ',' after operand, found end of line"}},
           Case{"\n  gemm", {2, 7, "expected ',' after operand, found end of input"}},
           Case{"  %1", {1, 3, "expected an operation, found '%'"}},
           Case{"4294967296", {1, 1, "an address of at most 4294967295, found '4294967296'"}},
           Case{"12ab", {1, 1, "expected an address, found '12ab'"}},
           Case{"-32769", {1, 1, "an offset from -32768 to 32767, found '-32769'"}},
           Case{"\"open", {1, 1, "unterminated string"}},
           Case{"\"a\\qb\"", {1, 3, "unknown escape in string"}},
           Case{"\"\\u{80}\"", {1, 2, "expected \\u{h} with one or two hexadecimal digits below 80"}},
       }) {
    SCOPED_TRACE(row.text);
    Scanner scanner(row.text);
    if (row.text[0] == '\n') scanner.skip_empty_lines();
    EXPECT_THAT(first_token(scanner), FailsWith(row.error));
  }
}

TEST(ParseError, TextFormIsLineColonColumnColonMessage) {
  // to_string joins line, column and message with colons.
  const ParseError error{3, 17, "expected ',' or ')' after operand, found 'x'"};
  EXPECT_EQ(to_string(error), "3:17: expected ',' or ')' after operand, found 'x'");
}

}  // namespace
}  // namespace vorn::support

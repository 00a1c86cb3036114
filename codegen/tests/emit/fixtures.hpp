// Shared values of the emission tests: the runtime table that the worked examples use, short
// constructors for the expected errors, and the matcher that checks generated words beside their
// assembly text.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "detail.hpp"
#include "vorn/codegen/emit.hpp"
#include "vorn/exchange/decode.hpp"
#include "vorn/support/text.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::testing {

// The five runtime routines and one kernel, at the addresses every worked example assumes.
inline SymbolTable runtime_symbols() {
  return {
      {"vornkit_static_worker_barrier", 0x50000}, {"vornkit_static_complete", 0x50004},
      {"vornkit_static_host_run", 0x50008},       {"vornkit_static_repeat_call", 0x5000c},
      {"vornkit_static_sample_cycle", 0x50010},   {"gemm", 0x51000},
  };
}

inline SymbolTable without(SymbolTable symbols, std::string_view name) {
  symbols.erase(std::string(name));
  return symbols;
}

inline SymbolTable with(SymbolTable symbols, std::string name, std::uint32_t address) {
  symbols.insert_or_assign(std::move(name), address);
  return symbols;
}

inline CodegenError invalid(std::string message) { return CodegenError::Invalid{std::move(message)}; }

inline CodegenError schedule(std::string_view message) {
  return CodegenError::Exchange{vorn_exchange::ExchangeError::Schedule{message}};
}

inline std::vector<std::uint32_t> row(std::uint32_t first) {
  std::vector<std::uint32_t> words(EXCHANGE_ROW_WORDS, 0);
  words.front() = first;
  return words;
}

// One word of generated code beside its assembly text, as the decoder prints it; a word that is
// no instruction (the exchange prefix) reads `.word 0x41800003`, as in a listing.
struct ListedWord {
  std::uint32_t word;
  std::string text;
  friend bool operator==(const ListedWord&, const ListedWord&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ListedWord& listed) {
    return out << vorn::support::hex(listed.word) << ": " << listed.text;
  }
};
using Listing = std::vector<ListedWord>;

inline Listing listing(std::span<const std::uint32_t> words) {
  Listing lines;
  for (const std::uint32_t word : words) {
    const auto instruction = vorn_exchange::decode(word);
    lines.push_back({word, instruction ? to_string(*instruction) : ".word " + vorn::support::hex(word)});
  }
  return lines;
}

// Matches generated words that are exactly the expected ones and decode to the expected text, so
// that each golden word is checked against the instruction it is meant to be.
MATCHER_P(Lists, expected, "lists as " + ::testing::PrintToString(expected)) {
  const Listing actual = listing(arg);
  if (actual == expected) return true;
  *result_listener << "which lists as " << ::testing::PrintToString(actual) << ", ";
  return ::testing::ExplainMatchResult(::testing::ElementsAreArray(expected), actual, result_listener);
}

// The words of a little-endian image; a partial last word fails the test.
inline std::vector<std::uint32_t> words_of(std::span<const std::uint8_t> image) {
  EXPECT_EQ(image.size() % 4, 0u) << "the image is not whole words";
  std::vector<std::uint32_t> words(image.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint8_t* in = image.data() + 4 * i;
    words[i] = static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
               static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
  }
  return words;
}

// Checks that an operation succeeded, or failed with `error` when one is expected.
inline void expect_outcome(const detail::Status& result, const std::optional<CodegenError>& error) {
  if (error) {
    EXPECT_THAT(result, vorn::testing::FailsWith(*error));
  } else {
    EXPECT_THAT(result, vorn::testing::IsOk());
  }
}

}  // namespace vorn_codegen::testing

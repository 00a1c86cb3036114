// Checks for the very long texts that deeply nested records print: counts of a word, and one-line
// forms that are slices of one expected text.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vorn::testing {

// How often `word` stands in `text`, overlaps included.
inline std::size_t occurrences(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

// A text form of a part of a record: the record's text is `head`, then `text`, then `tail`.
struct Slice {
  const char* form;
  std::string text;
  std::string head;
  std::string_view tail;
};

// Each slice put back between its head and tail is `whole`, byte for byte. A mismatch shows the
// slice's start rather than megabytes of text.
inline void expect_slices_of(const std::string& whole, std::span<const Slice> slices) {
  for (const Slice& slice : slices) {
    SCOPED_TRACE(slice.form);
    EXPECT_EQ(slice.head.size() + slice.text.size() + slice.tail.size(), whole.size());
    EXPECT_TRUE(slice.head + slice.text + std::string(slice.tail) == whole) << slice.text.substr(0, 300);
  }
}

}  // namespace vorn::testing

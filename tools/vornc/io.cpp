/*
 * Helpers that every subcommand uses to name inputs in diagnostics, read inputs, parse addresses
 * and write outputs. Each failure becomes a one-line Failure that main prints.
 */
#include <unistd.h>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "driver.hpp"
#include "vorn/support/joined.hpp"

namespace vornc {

std::string display_name(std::string_view path) { return path == "-" ? "<stdin>" : std::string(path); }

Failure input_error(std::string_view path, std::string_view message) {
  return Failure{vorn::support::joined(display_name(path), ": error: ", message)};
}

Failure parse_error(std::string_view path, const vorn::support::ParseError& error) {
  return Failure{
      vorn::support::joined(display_name(path), ':', error.line, ':', error.column, ": error: ", error.message)};
}

Failure usage_error(std::string_view message) {
  // The usage flag makes main exit with 2, and the message names the tool rather than a file.
  return Failure{vorn::support::joined("vornc: error: ", message), true};
}

Result<std::string> read_input(const std::string& path) {
  std::ostringstream text;
  // `-` reads stdin through its buffer until it ends.
  if (path == "-") {
    text << std::cin.rdbuf();
    return text.str();
  }
  std::error_code error;
  // This check comes first, with an error_code so that a missing path does not throw. A directory
  // then gets its own message instead of an open or read error.
  if (std::filesystem::is_directory(path, error)) return std::unexpected(input_error(path, "is a directory"));
  // Binary mode keeps the bytes unchanged, which the image files read through here need.
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(input_error(path, "cannot open file"));
  text << file.rdbuf();
  if (file.bad()) return std::unexpected(input_error(path, "cannot read file"));
  return text.str();
}

std::string parse_address(const std::string& text, std::uint32_t& address) {
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  // For "0x1F", parsing starts after the prefix and reads "1F" in base 16 as 31; for "31", it
  // reads base 10.
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, address, hex ? 16 : 10);
  // This rejects "0x" with no digits, values above 0xFFFFFFFF, a sign, and trailing characters
  // such as in "12ab".
  if (first == last || error != std::errc() || end != last)
    return vorn::support::joined("not a 32-bit address: ", text);
  return {};
}

Result<void> write_output(const std::string& path, std::string_view bytes) {
  if (path.empty() || path == "-") {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return {};
  }
  // The process id keeps two runs that write the same path from sharing one temporary file.
  const std::string temporary = vorn::support::joined(path, ".vornc-", ::getpid(), ".tmp");
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (file) file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
      std::remove(temporary.c_str());
      return std::unexpected(input_error(path, "cannot write file"));
    }
  }
  std::error_code error;
  // On success, the file at path is replaced in one step, so readers see either the old contents
  // or the new.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::remove(temporary.c_str());
    return std::unexpected(input_error(path, vorn::support::joined("cannot write file: ", error.message())));
  }
  return {};
}

}  // namespace vornc

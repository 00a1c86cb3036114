// What the subcommands of vornc share: how an input error is reported, how inputs are read and
// outputs written, and the entry of each subcommand.
//
// A subcommand reads its inputs, does its work and returns everything it would write; main writes
// it only when the whole run succeeded, so a failed run leaves nothing partial on stdout or in an
// output file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/support/scanner.hpp"

namespace vornc {

inline constexpr int kExitInputError = 1;
inline constexpr int kExitUsageError = 2;

// One diagnostic line, without its line end: `FILE:LINE:COL: error: MESSAGE` or
// `FILE: error: MESSAGE`. `usage` marks a command-line mistake found only while running (exit 2).
struct Failure {
  std::string message;
  bool usage = false;
};

template <class T>
using Result = std::expected<T, Failure>;

// What a successful run writes: `bytes` to the output (stdout or -o), `notes` to stderr.
struct Output {
  std::string bytes;
  std::string notes;
};

// `-` is stdin, shown in diagnostics as `<stdin>`.
std::string display_name(std::string_view path);
[[nodiscard]] Result<std::string> read_input(const std::string& path);
[[nodiscard]] Failure input_error(std::string_view path, std::string_view message);
[[nodiscard]] Failure parse_error(std::string_view path, const vorn::support::ParseError& error);
[[nodiscard]] Failure usage_error(std::string_view message);

// A 32-bit number, decimal or 0x-hexadecimal; the message is empty when it reads.
[[nodiscard]] std::string parse_address(const std::string& text, std::uint32_t& address);

// Writes `bytes` to `path`, or to stdout for an empty path or `-`. A file is written under a
// temporary name beside it and renamed into place, so it is never left half written.
[[nodiscard]] Result<void> write_output(const std::string& path, std::string_view bytes);

struct VerifyOptions {
  std::string graph;
};
struct LowerOptions {
  std::string graph;
  std::uint16_t tiles = 4;
  std::vector<std::string> inputs;  // NAME=FORMAT
  std::optional<std::string> default_input;
  std::optional<std::string> precisions;
  bool explain = false;
  bool stats = false;
  bool optimize = false;
};
struct EmitOptions {
  std::string program;
  bool listing = false;
};
struct DisasmOptions {
  std::string image;
  std::optional<std::string> symbols;
  bool assembly = false;
};
struct AsmOptions {
  std::string assembly;
  std::uint32_t address = 0;
  std::optional<std::string> rows_from;
  std::optional<std::string> symbols;
  bool listing = false;  // set by main when there is no -o
};
struct SimOptions {
  std::string image;
  std::optional<std::string> symbols;
  std::uint64_t step_limit = 1'000'000;
};
struct DotOptions {
  std::string input;
};
// The placement configuration as flags, but the tile count; addresses and sizes as parse_address
// reads them.
struct PlacementFlags {
  std::optional<std::string> data_bytes;
  std::optional<std::string> data;  // ADDR,BYTES
  std::optional<std::string> rows;
  std::optional<std::string> code;
  std::optional<std::size_t> max_unrolled;
};
struct PlaceOptions {
  std::string input;  // a lowered text, or a placement text to read back
  std::optional<std::uint16_t> tiles;
  PlacementFlags placement;
  bool report = false;
};
// `lower.tiles` is also the machine's tile count; `lower.optimize` is always on.
struct CompileOptions {
  LowerOptions lower;
  PlacementFlags placement;
  std::string directory;
};

[[nodiscard]] Result<Output> run_verify(const VerifyOptions& options);
[[nodiscard]] Result<Output> run_lower(const LowerOptions& options);
[[nodiscard]] Result<Output> run_emit(const EmitOptions& options);
[[nodiscard]] Result<Output> run_disasm(const DisasmOptions& options);
[[nodiscard]] Result<Output> run_asm(const AsmOptions& options);
[[nodiscard]] Result<Output> run_sim(const SimOptions& options);
[[nodiscard]] Result<Output> run_dot(const DotOptions& options);
[[nodiscard]] Result<Output> run_place(const PlaceOptions& options);
[[nodiscard]] Result<Output> run_compile(const CompileOptions& options);

}  // namespace vornc

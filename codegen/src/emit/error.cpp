/*
 * Formats a CodegenError as `Exchange(...)` or `Invalid("...")` for streams and strings. It also
 * defines the two detail helpers that every emit step uses to build its errors: invalid wraps a
 * message, and symbol turns a failed lookup into an error.
 */
#include <ostream>
#include <string>
#include <string_view>

#include "detail.hpp"
#include "vorn/codegen/emit/error.hpp"
#include "vorn/support/text.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen {

std::ostream& operator<<(std::ostream& out, const CodegenError& error) {
  using E = CodegenError;
  std::visit(vorn::support::overloaded{
                 [&](const E::Exchange& e) { out << "Exchange(" << e.error << ')'; },
                 [&](const E::Invalid& e) { out << "Invalid(" << vorn::support::quoted(e.message) << ')'; },
             },
             error.alternative);
  return out;
}

std::string to_string(const CodegenError& error) { return vorn::support::to_string_via_stream(error); }

namespace detail {

CodegenError invalid(std::string message) { return CodegenError::Invalid{std::move(message)}; }

std::expected<std::uint32_t, CodegenError> symbol(const SymbolLookup& symbols, std::string_view name) {
  // A found address is returned as is; any miss becomes the same Invalid error, "missing runtime
  // symbol" followed by the name.
  if (const auto found = symbols.find(name)) return *found;
  return std::unexpected(invalid("missing runtime symbol " + std::string(name)));
}

}  // namespace detail
}  // namespace vorn_codegen

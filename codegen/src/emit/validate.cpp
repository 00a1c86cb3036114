/*
 * Checks a tile program's steps before emission. Each exchange step needs a word-aligned address
 * and exactly EXCHANGE_ROW_WORDS row words. Each compute step needs a nonempty symbol, at least
 * one input address, and no more inputs plus arguments than KERNEL_REGISTER_COUNT. validate
 * returns the first failing step's error; an empty program passes.
 */
#include <string>

#include "detail.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_codegen::detail {
namespace {

Status validate_exchange(const ExchangeStep& step) {
  // For example, address 0x102 fails because 0x102 % 4 is 2.
  if (step.address % 4 != 0) return std::unexpected(invalid("exchange row address is not word aligned"));
  if (step.row.size() != EXCHANGE_ROW_WORDS) {
    return std::unexpected(invalid("exchange row has " + std::to_string(step.row.size()) + " words, expected " +
                                   std::to_string(EXCHANGE_ROW_WORDS)));
  }
  return {};
}

Status validate_compute(const ComputeStep& step) {
  if (step.symbol.empty()) return std::unexpected(invalid("compute symbol is empty"));
  // The lower bound is on the inputs alone: a kernel always gets at least one input address.
  // Adding the two sizes cannot overflow: both are sizes of live vectors.
  const std::size_t values = step.input_addresses.size() + step.arguments.size();
  // Arguments count against the same register limit as input addresses.
  if (step.input_addresses.empty() || values > KERNEL_REGISTER_COUNT) {
    return std::unexpected(invalid("kernel " + step.symbol + " needs " + std::to_string(values) +
                                   " input/argument registers; 1..=" + std::to_string(KERNEL_REGISTER_COUNT) +
                                   " are supported"));
  }
  return {};
}

}  // namespace

Status validate(const TileProgram& program) {
  for (const TileStep& step : program.steps) {
    const Status checked = std::visit(vorn::support::overloaded{
                                          [](const ExchangeStep& exchange) { return validate_exchange(exchange); },
                                          [](const ComputeStep& compute) { return validate_compute(compute); },
                                      },
                                      step.alternative);
    // Steps after the first failure are not checked.
    if (!checked) return checked;
  }
  return {};
}

}  // namespace vorn_codegen::detail

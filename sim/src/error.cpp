/*
 * Formats each SimError alternative as its name followed by its fields: addresses, words and
 * targets in hexadecimal through hex, image lengths and the step limit in decimal. to_string
 * produces the same text by going through the stream operator.
 */
#include <ostream>
#include <string>
#include <string_view>

#include "vorn/sim/error.hpp"
#include "vorn/support/text.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_sim {

std::ostream& operator<<(std::ostream& out, const SimError& error) {
  using E = SimError;
  using vorn::support::hex;
  // Shared layout of the four faults that carry an instruction's address and one more address; for
  // example, InvalidTarget{0x52010, 0x99990} prints "InvalidTarget { address: 0x52010, target:
  // 0x99990 }".
  const auto at = [&](std::string_view name, std::uint32_t address, std::string_view field, std::uint32_t value) {
    out << name << " { address: " << hex(address) << ", " << field << ": " << hex(value) << " }";
  };
  // overloaded needs one lambda per alternative; if an alternative is added without one,
  // std::visit stops compiling.
  std::visit(
      vorn::support::overloaded{
          [&](const E::TruncatedImage& e) { out << "TruncatedImage { length: " << e.length << " }"; },
          [&](const E::ImageOutOfRange& e) {
            // The code address is printed in hexadecimal but the length in decimal, as a byte
            // count.
            out << "ImageOutOfRange { code_address: " << hex(e.code_address) << ", length: " << e.length << " }";
          },
          [&](const E::Undecodable& e) {
            // The decode error is written by its own stream operator, giving text such as
            // "UnknownOpcode(0x41)".
            out << "Undecodable { address: " << hex(e.address) << ", word: " << hex(e.word) << ", error: " << e.error
                << " }";
          },
          [&](const E::InvalidTarget& e) { at("InvalidTarget", e.address, "target", e.target); },
          [&](const E::UnalignedAccess& e) { at("UnalignedAccess", e.address, "memory_address", e.memory_address); },
          [&](const E::UninitializedLoad& e) {
            at("UninitializedLoad", e.address, "memory_address", e.memory_address);
          },
          [&](const E::StoreIntoCode& e) { at("StoreIntoCode", e.address, "memory_address", e.memory_address); },
          [&](const E::StepLimit& e) { out << "StepLimit(" << e.limit << ')'; },
      },
      error.alternative);
  // Returned so that the operator can be chained and used by to_string_via_stream.
  return out;
}

std::string to_string(const SimError& error) { return vorn::support::to_string_via_stream(error); }

}  // namespace vorn_sim

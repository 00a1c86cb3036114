/*
 * Prints each ExchangeError alternative as its name. Alternatives with one value add it in
 * parentheses, with a message quoted, as in `Schedule("setzi operand")`; to_string gives the same
 * text as a string.
 */
#include <ostream>
#include <string>

#include "vorn/exchange.hpp"
#include "vorn/support/text.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_exchange {

std::ostream& operator<<(std::ostream& out, const ExchangeError& error) {
  using E = ExchangeError;
  std::visit(vorn::support::overloaded{
                 [&](const E::Tile& e) { out << "Tile(" << e.tile << ')'; },
                 [&](const E::DuplicateTile&) { out << "DuplicateTile"; },
                 [&](const E::Count& e) { out << "Count(" << e.count << ')'; },
                 [&](const E::ReceiverSet&) { out << "ReceiverSet"; },
                 [&](const E::Schedule& e) { out << "Schedule(" << vorn::support::quoted(e.message) << ')'; },
                 [&](const E::Address& e) { out << "Address(" << e.address << ')'; },
                 [&](const E::HostPacket&) { out << "HostPacket"; },
             },
             error.alternative);
  return out;
}

std::string to_string(const ExchangeError& error) { return vorn::support::to_string_via_stream(error); }

}  // namespace vorn_exchange

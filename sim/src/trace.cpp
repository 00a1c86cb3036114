/*
 * Writes each TraceEvent as one line of text, calls with their arguments in parentheses, so that
 * trace mismatches in tests read like the calls they record; to_string goes through the stream
 * operator.
 */
#include <ostream>
#include <string>

#include "vorn/sim/trace.hpp"
#include "vorn/support/text.hpp"
#include "vorn/support/variant.hpp"

namespace vorn_sim {

std::ostream& operator<<(std::ostream& out, const TraceEvent& event) {
  using E = TraceEvent;
  using vorn::support::hex;
  std::visit(vorn::support::overloaded{
                 [&](const E::Call& e) {
                   // Arguments are written in hexadecimal and comma-separated; a call with none
                   // prints "()".
                   out << "call " << e.name << '(' << vorn::support::list(e.arguments, vorn::support::write_hex) << ')';
                 },
                 [&](const E::Row& e) { out << "row " << hex(e.address); },
                 [&](const E::Put& e) { out << "put " << hex(e.special) << ", " << hex(e.value); },
                 [&](const E::ExchangePrefix&) { out << "exchange prefix"; },
                 [&](const E::Complete&) { out << "complete"; },
             },
             event.alternative);
  return out;
}

// Same text as the stream operator.
std::string to_string(const TraceEvent& event) { return vorn::support::to_string_via_stream(event); }

}  // namespace vorn_sim

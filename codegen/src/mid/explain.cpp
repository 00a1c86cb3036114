// The text of lowering decisions: one small table per operation, columns padded to their widest
// cell so that candidates line up.
#include "vorn/codegen/mid/explain.hpp"

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "format_text.hpp"
#include "vorn/codegen/mid/text.hpp"
#include "vorn/support/joined.hpp"
#include "vorn/support/text.hpp"

namespace vorn_codegen::mid {
namespace {

// The six cells of a row: the plan index, the kernel, the formats, the kernel cost, the
// conversions and the total, in the order of the header row in `explain`.
constexpr std::size_t kColumns = 6;
using Row = std::array<std::string, kColumns>;

// `formats` joins the input formats with ", " and then adds " -> " and the output. `conversions`
// joins the per-operand costs with " + ". The chosen candidate's index gets " *", e.g. "2 *".
Row candidate_row(const PricedPlan& plan, std::size_t index, bool chosen) {
  std::ostringstream kernel;
  detail::write_kind(kernel, MidOperationKind{plan.kernel});
  std::ostringstream formats;
  for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
    if (i != 0) formats << ", ";
    print(formats, plan.inputs[i]);
  }
  formats << " -> ";
  print(formats, plan.output);
  std::ostringstream conversions;
  for (std::size_t i = 0; i < plan.conversion_costs.size(); ++i) {
    if (i != 0) conversions << " + ";
    conversions << plan.conversion_costs[i];
  }
  // A plan with no conversion costs writes "0", so the cell is never blank.
  if (plan.conversion_costs.empty()) conversions << '0';
  return Row{vorn::support::joined(index, chosen ? " *" : ""),
             kernel.str(),
             formats.str(),
             std::to_string(plan.kernel_cost),
             conversions.str(),
             std::to_string(plan.total)};
}

// Widths are taken over every row, the header included. Each cell except the last is padded to its
// column's width plus two spaces, e.g. "0" under "plan" gets 4 − 1 + 2 = 3 spaces. The last cell
// is not padded, so lines have no trailing blanks.
void write_table(std::ostream& out, const std::vector<Row>& rows) {
  std::array<std::size_t, kColumns> widths{};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < kColumns; ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const Row& row : rows) {
    out << "  ";
    for (std::size_t c = 0; c + 1 < kColumns; ++c) {
      out << row[c];
      vorn::support::spaces(out, widths[c] - row[c].size() + 2);
    }
    out << row[kColumns - 1] << '\n';
  }
}

}  // namespace

std::string to_string(DecisionReason reason) {
  // Any reason other than `Cheapest` is written as "TieBrokenByOrder".
  return reason == DecisionReason::Cheapest ? "Cheapest" : "TieBrokenByOrder";
}

std::ostream& operator<<(std::ostream& out, DecisionReason reason) { return out << to_string(reason); }

std::ostream& explain(std::ostream& out, std::span<const PlanDecision> decisions) {
  std::vector<Row> rows;
  for (const PlanDecision& decision : decisions) {
    // The count takes "candidate" for exactly one and "candidates" otherwise, zero included.
    out << '@' << decision.operation.number() << ": " << decision.candidates.size()
        << (decision.candidates.size() == 1 ? " candidate" : " candidates") << ", chose " << decision.chosen << " ("
        << decision.reason << ")\n";
    // The vector is reused across decisions. `assign` resets it to the header alone before each
    // table.
    rows.assign(1, Row{"plan", "kernel", "formats", "kernel", "conversions", "total"});
    for (std::size_t i = 0; i < decision.candidates.size(); ++i) {
      rows.push_back(candidate_row(decision.candidates[i], i, i == decision.chosen));
    }
    write_table(out, rows);
  }
  return out;
}

std::string explain(std::span<const PlanDecision> decisions) {
  std::ostringstream out;
  explain(out, decisions);
  return out.str();
}

}  // namespace vorn_codegen::mid

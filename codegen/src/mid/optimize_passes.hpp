// The passes of optimize, working in place on one copy so that optimize copies the graph once.
// Internal to the codegen library; callers use <vorn/codegen/mid/optimize.hpp>.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

#include "vorn/codegen/mid/optimize.hpp"

namespace vorn_codegen::mid::detail {

using Operations = decltype(MidRegion::operations);

inline constexpr std::uint32_t kNoValue = 0xFFFFFFFF;

// Each returns whether it changed the graph. They keep every operation's own cost and leave the
// sums stale: resum_costs (or recompute_costs_in_place) brings them up to date.
bool reuse_conversions_in_place(MidGraph& graph, OptimizeReport& report);
bool hoist_invariant_conversions_in_place(MidGraph& graph, OptimizeReport& report);
bool remove_dead_values_in_place(MidGraph& graph, OptimizeReport& report);
void renumber_values_in_place(MidGraph& graph);

// Every body's, loop's and the graph's cost set to the saturating sum of its parts.
void resum_costs(MidGraph& graph);
void recompute_costs_in_place(MidGraph& graph, const CostModel& model);

[[nodiscard]] inline bool is_conversion(const MidOperation& operation) noexcept {
  return std::holds_alternative<MidOperationKind::CastPrecision>(operation.kind.alternative) ||
         std::holds_alternative<MidOperationKind::Rearrange>(operation.kind.alternative);
}

// Removes the entries of `list` whose flag in `drop` is set, keeping the order, in place.
template <class List>
void erase_marked(List& list, const std::vector<bool>& drop) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (drop[i]) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  while (list.size() > kept) list.pop_back();
}

// The entries of `list`, moved out (the list is left empty, to be replaced).
template <class List>
std::vector<typename List::value_type> take_list(List& list) {
  std::vector<typename List::value_type> entries;
  entries.reserve(list.size());
  for (auto& entry : list) entries.push_back(std::move(entry));
  list.clear();
  return entries;
}

// Puts `rebuilt` in the place of `list`, moving its entries.
template <class List>
void replace_list(List& list, std::vector<typename List::value_type>&& rebuilt) {
  list.clear();
  list.reserve(rebuilt.size());
  for (auto& entry : rebuilt) list.push_back(std::move(entry));
}

}  // namespace vorn_codegen::mid::detail

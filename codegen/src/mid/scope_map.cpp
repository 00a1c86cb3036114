#include <algorithm>
#include <cstddef>

#include "lowering.hpp"

namespace vorn_codegen::mid::detail {
namespace {

// The table may grow to this many slots per entry, plus a fixed allowance, before a far number
// goes to the ordered map: memory stays proportional to the entries whatever the numbers.
constexpr std::size_t kSlotsPerEntry = 4;
constexpr std::size_t kSlotAllowance = 1024;

}  // namespace

void ScopeMap::insert(graph::ValueId value, MidValueId lowered) {
  const std::uint32_t number = value.number();
  if (dense_.empty() && sparse_.empty()) base_ = number;
  if (number >= base_) {
    const std::size_t slot = number - base_;
    const std::size_t limit = kSlotsPerEntry * (dense_entries_ + 1) + kSlotAllowance;
    if (slot < dense_.size() || slot < limit) {
      if (slot >= dense_.size()) grow(slot);
      if (dense_[slot] == kAbsent) ++dense_entries_;
      dense_[slot] = lowered.index();
      return;
    }
  }
  sparse_.insert_or_assign(value, lowered);
}

// Values come in ascending order, so the table grows at its end nearly every time: by doubling
// within the room reserved, not by one slot per value (a call into the vector's growth each).
void ScopeMap::grow(std::size_t slot) {
  const std::size_t doubled = std::min(2 * dense_.size(), dense_.capacity());
  dense_.resize(std::max(slot + 1, doubled), kAbsent);
}

std::uint32_t ScopeMap::number_far(graph::ValueId value) const {
  if (sparse_.empty()) return kAbsent;
  const auto found = sparse_.find(value);
  return found == sparse_.end() ? kAbsent : found->second.index();
}

}  // namespace vorn_codegen::mid::detail

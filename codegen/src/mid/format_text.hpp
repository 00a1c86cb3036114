// The notation the lowered dump uses for layouts, shared with TensorFormat's text form.
#pragma once

#include <ostream>

#include "vorn/codegen/mid/format.hpp"
#include "vorn/codegen/mid/model.hpp"

namespace vorn_codegen::mid::detail {

// `layout` as the constructor call that makes it (`row_major(Rows, 4)`, `amp_left(16, 4)`,
// `amp_right(8, 4)`, `amp_output(4)`), or its full text form where no constructor makes it.
std::ostream& write_layout_call(std::ostream& out, const Layout& layout);

// An operation's kind as the lowered text writes it: `Gemm(F16, acc F32)`, `CastPrecision F32 -> F16`,
// `Rearrange row_major(Rows,4) -> amp_left(16,4)`, `Repeat x2 carried 1 invariant 0`.
void write_kind(std::ostream& out, const MidOperationKind& kind);

}  // namespace vorn_codegen::mid::detail

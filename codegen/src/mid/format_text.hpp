// The notation the lowered dump uses for layouts, shared with TensorFormat's text form.
#pragma once

#include <ostream>

#include "vorn/codegen/mid/format.hpp"

namespace vorn_codegen::mid::detail {

// `layout` as the constructor call that makes it (`row_major(Rows, 4)`, `amp_left(16, 4)`,
// `amp_right(8, 4)`, `amp_output(4)`), or its full text form where no constructor makes it.
std::ostream& write_layout_call(std::ostream& out, const Layout& layout);

}  // namespace vorn_codegen::mid::detail

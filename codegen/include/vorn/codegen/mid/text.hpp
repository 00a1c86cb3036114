// The lowered graph's text format: a printer and a parser that agree exactly, so that a lowering
// can be stored, diffed, edited by hand and read back. The grammar is in docs/formats.md.
//
//   vorn.mid 1
//   cost 28
//   input "a" Host $0
//   input "b" Host $1
//   value $0 [8, 8] F16:row_major(Rows,4) of %0
//   value $1 [8, 8] F32:row_major(Rows,4) of %1
//   value $2 [8, 8] F16:row_major(Rows,4) of %1
//   value $3 [8, 8] F16:row_major(Rows,4) of %2
//   $2 = CastPrecision F32 -> F16 ($1)  cost 24  for @0
//   $3 = Add ($0, $2)  cost 4  for @0
//   outputs ($3)
//
// Lowered values are `$n` and the graph values they stand for `%n`, as the graph's own text
// writes them; graph operations are `@N`, as the graph text writes them. A distinct sigil rather than a prefixed `%`
// keeps the two numberings apart at a glance, and a search for `%11` finds only the graph value in either text. (On a
// shell command line `$` needs quoting; only formats are meant to go there.)
//
// The text holds the whole MidGraph: parse(print(m)) == m for every MidGraph whose values are
// numbered densely (values[n].id is n) and whose every reference names one of them, with loops
// nested at most kMaxLoopDepth deep (model.hpp; a deeper nest is a ParseError, as lowering would
// never produce it). The parser builds the graph as plain data and checks exactly
// those properties; whether it is a graph that lowering could have produced is left to a verifier.
#pragma once

#include <cstddef>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "vorn/codegen/mid/format.hpp"
#include "vorn/codegen/mid/model.hpp"
#include "vorn/support/scanner.hpp"

namespace vorn_codegen::mid {

// A format in the notation a command line takes: the precision, a colon, and the layout as the
// constructor call that makes it, or in full where none does; no blanks:
//   F16:row_major(Rows,4)   F32:amp_left(16,4)   F8F143(-3):amp_right(8,2)   F16:amp_output(4)
//   F16:layout(RowMajor,Rows,4,Contiguous,16)    F32:layout(Right(8,32),Columns,4,Interleaved(4),8)
std::ostream& print(std::ostream& out, const TensorFormat& format);
std::string print(const TensorFormat& format);

// Exactly one format as print writes it (blanks between its tokens are tolerated), nothing else.
[[nodiscard]] std::expected<TensorFormat, vorn::support::ParseError> parse_format(std::string_view text);

std::ostream& print(std::ostream& out, const MidGraph& graph);
std::string print(const MidGraph& graph);

[[nodiscard]] std::expected<MidGraph, vorn::support::ParseError> parse(std::string_view text);

}  // namespace vorn_codegen::mid

// What a lowered graph computes, as terms: every value is an input, or a kernel applied to its
// operands' terms; conversions are transparent (they change the type, not the value), and a loop
// is unrolled, its body evaluated once per iteration on the carried terms, the invariant terms and
// the iteration's sequence elements. Terms are interned in a table shared by the graphs compared,
// so two graphs compute the same outputs exactly when their output terms are equal numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vorn/codegen/mid.hpp"

namespace vorn::testing {

class MidTerms {
 public:
  // The term of each output of `graph`, which must verify.
  std::vector<std::uint32_t> outputs(const vorn_codegen::mid::MidGraph& graph) {
    terms_.assign(graph.values.size(), 0);
    for (std::size_t i = 0; i < graph.inputs.size(); ++i) {
      terms_[graph.inputs[i].value.index()] = intern("input " + std::to_string(i), {});
    }
    evaluate(graph.operations);
    std::vector<std::uint32_t> result;
    for (const auto output : graph.outputs) result.push_back(terms_[output.index()]);
    return result;
  }

 private:
  using MidValueId = vorn_codegen::mid::MidValueId;

  std::uint32_t intern(std::string head, std::vector<std::uint32_t> operands) {
    const auto [entry, added] =
        table_.try_emplace({std::move(head), std::move(operands)}, static_cast<std::uint32_t>(table_.size()));
    return entry->second;
  }

  std::uint32_t& term(MidValueId value) { return terms_[value.index()]; }

  template <class Operations>
  void evaluate(const Operations& operations) {
    namespace mid = vorn_codegen::mid;
    for (const mid::MidOperation& operation : operations) {
      if (const auto* loop = std::get_if<mid::MidRepeat>(&operation.kind.alternative)) {
        unroll(operation, *loop);
      } else if (std::holds_alternative<mid::MidKernel>(operation.kind.alternative)) {
        std::vector<std::uint32_t> operands;
        for (const MidValueId input : operation.inputs) operands.push_back(term(input));
        term(operation.results.front()) = intern(to_string(operation.kind), std::move(operands));
      } else {
        term(operation.results.front()) = term(operation.inputs.front());
      }
    }
  }

  void unroll(const vorn_codegen::mid::MidOperation& operation, const vorn_codegen::mid::MidRepeat& loop) {
    const auto& body = *loop.body;
    std::vector<std::uint32_t> state;
    for (const MidValueId input : operation.inputs) state.push_back(term(input));
    for (std::uint32_t iteration = 0; iteration < loop.count; ++iteration) {
      for (std::size_t i = 0; i < operation.inputs.size(); ++i) term(body.arguments[i]) = state[i];
      for (std::size_t s = 0; s < loop.iterated_inputs.size(); ++s) {
        term(body.arguments[operation.inputs.size() + s]) = term(loop.iterated_inputs[s][iteration]);
      }
      evaluate(body.operations);
      for (std::size_t i = 0; i < body.yields.size(); ++i) state[i] = term(body.yields[i]);
    }
    for (std::size_t i = 0; i < operation.results.size(); ++i) term(operation.results[i]) = state[i];
  }

  std::vector<std::uint32_t> terms_;  // per value of the graph being evaluated
  std::map<std::pair<std::string, std::vector<std::uint32_t>>, std::uint32_t> table_;
};

}  // namespace vorn::testing

// Graphs built from the fuzzer's input by a sequence of builder calls: inputs of both kinds, the
// inferred operations, general `operation` calls (hand-made loop records among them), outputs,
// value sequences and repeats whose bodies are built from the input too. Identifiers are drawn
// mostly from those already handed out, sometimes just past them, so that both defined and
// unknown values come up.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzzed_source.hpp"
#include "vorn/codegen/graph.hpp"

namespace vorn::fuzz {

namespace graph = vorn_codegen::graph;

// Keeps the source by reference, so a GraphCalls must not outlive its FuzzedSource. Every draw
// made here, including those inside repeat bodies, advances the same input in program order.
class GraphCalls {
 public:
  explicit GraphCalls(FuzzedSource& source) : source_(source) {}

  // Makes calls until the input is used up. With `check_failures`, every failed call must leave
  // the graph as it was: counters included, except that a failed repeat keeps the numbers its
  // body took.
  graph::ComputeGraph build(bool check_failures) {
    graph::ComputeGraph g;
    // Makes at most 64 calls. exhausted is checked only between calls; draws within a call that
    // run past the end return their low bound.
    for (int call = 0; call < 64 && !source_.exhausted(); ++call) {
      // A full copy is taken only when failures are checked; otherwise the empty graph is never
      // looked at.
      const graph::ComputeGraph before = check_failures ? g : graph::ComputeGraph{};
      const Outcome outcome = one_call(g);
      if (!check_failures || outcome == Outcome::Succeeded) continue;
      // The record lists are compared one by one rather than the whole graph, so this check holds
      // for a failed repeat whose body advanced the counters. A plain failure must also leave the
      // graph equal as a whole.
      const bool same_records = g.inputs() == before.inputs() && g.sequences() == before.sequences() &&
                                g.operations() == before.operations() && g.outputs() == before.outputs() &&
                                g.values() == before.values() && g.value_shapes() == before.value_shapes();
      if (!same_records) std::abort();
      if (outcome == Outcome::Failed && !(g == before)) std::abort();
    }
    return g;
  }

 private:
  // RepeatFailed marks a repeat that failed after its body ran.
  enum class Outcome { Succeeded, Failed, RepeatFailed };

  template <class T>
  static Outcome outcome_of(const std::expected<T, graph::GraphError>& result) {
    if (result) return Outcome::Succeeded;
    // Every error must print to non-empty text.
    if (graph::to_string(result.error()).empty()) std::abort();
    return Outcome::Failed;
  }

  std::uint32_t small() { return static_cast<std::uint32_t>(source_.uniform(0, 3)); }

  graph::ValueId value(std::uint32_t next) {
    // Draws from 0 to next + 1, where next is the graph's next value number: with next = 5, ids
    // 0-4 may name existing values, while 5 and 6 name none.
    return graph::ValueId{static_cast<std::uint32_t>(source_.uniform(0, std::uint64_t{next} + 1))};
  }
  std::vector<graph::ValueId> values(std::uint32_t next, std::uint64_t most) {
    std::vector<graph::ValueId> ids;
    for (auto count = source_.uniform(0, most); count > 0; --count) ids.push_back(value(next));
    return ids;
  }
  std::vector<graph::ValueSequenceId> sequences(std::uint64_t most) {
    std::vector<graph::ValueSequenceId> ids;
    for (auto count = source_.uniform(0, most); count > 0; --count) {
      // Sequence ids run from 0 to 2, whatever sequences the graph holds.
      ids.push_back(graph::ValueSequenceId{static_cast<std::uint32_t>(source_.uniform(0, 2))});
    }
    return ids;
  }
  // Extents from {1, 2, 4}, so that products and broadcasts often fit.
  std::vector<std::uint32_t> dimensions() {
    std::vector<std::uint32_t> extents(source_.uniform(0, 4));
    // 1 << 0..2 gives 1, 2 or 4; a length draw of 0 gives an empty extent list.
    for (auto& extent : extents) extent = 1u << source_.uniform(0, 2);
    return extents;
  }
  std::vector<graph::TensorShape> shapes(std::uint64_t most) {
    std::vector<graph::TensorShape> list(source_.uniform(0, most));
    for (auto& shape : list) shape = graph::TensorShape{dimensions()};
    return list;
  }
  std::string name() {
    // An empty name, a dot, quotes and a newline test escaping when the graph is printed and
    // parsed.
    static constexpr const char* kNames[] = {"", "x", "w.0", "a \"quoted\"\nname"};
    return kNames[source_.uniform(0, 3)];
  }
  graph::OperationKind plain_kind() {
    switch (source_.uniform(0, 3)) {
      case 0:
        return graph::OperationKind::Gemm{};
      case 1:
        return graph::OperationKind::Add{};
      case 2:
        return graph::OperationKind::Gelu{};
      default:
        return graph::OperationKind::FlashAttention{};
    }
  }

  // A loop record made by hand: its fields, arguments, operations and yields need not agree with
  // anything, which is what lowering must cope with.
  graph::OperationKind hand_made_repeat(std::uint32_t next, int depth) {
    graph::Region body;
    // Body ids reach next + 5 and next + 9, past anything the graph has handed out, and each gets
    // a random shape.
    body.arguments = values(next + 4, 3);
    for (const graph::ValueId argument : body.arguments)
      body.value_shapes.insert(argument, graph::TensorShape{dimensions()});
    const auto operations = source_.uniform(0, 2);
    for (std::uint64_t i = 0; i < operations; ++i) {
      // Braced initialization evaluates left to right, so for a given input the id, operands,
      // results and kind are drawn in that order. depth < 3 limits nesting: the outermost record
      // is at depth 0, and a record at depth 3 always gets a plain kind.
      graph::Operation operation{graph::OperationId{static_cast<std::uint32_t>(source_.uniform(0, 64))},
                                 values(next + 8, 2), values(next + 8, 1),
                                 depth < 3 && source_.chance() ? hand_made_repeat(next, depth + 1) : plain_kind()};
      for (const graph::ValueId result : operation.results)
        body.value_shapes.insert(result, graph::TensorShape{dimensions()});
      body.operations.push_back(std::move(operation));
    }
    body.yields = values(next + 8, 2);
    return graph::Repeat{static_cast<std::uint32_t>(source_.uniform(0, 3)), source_.uniform(0, 2),
                         source_.uniform(0, 2), sequences(2), vorn::support::Box<graph::Region>(std::move(body))};
  }

  Outcome one_call(graph::ComputeGraph& g) {
    // Read once before the call, so every id drawn in it is judged against the graph as it was.
    const std::uint32_t next = g.next_value();
    // Draws 0 to 11; both 10 and 11 fall to the default, so repeat comes up twice as often as each
    // other call.
    switch (source_.uniform(0, 11)) {
      case 0:
        return outcome_of(g.host_input(name(), dimensions()));
      case 1:
        return outcome_of(g.parameter(name(), dimensions()));
      case 2:
        return outcome_of(g.gemm(value(next), value(next)));
      case 3:
        return outcome_of(g.add(value(next), value(next)));
      case 4:
        return outcome_of(g.flash_attention(value(next), value(next), value(next)));
      case 5:
        return outcome_of(g.inferred_result(graph::OperationKind::Gelu{}, values(next, 2)));
      case 6:
        return outcome_of(g.operation(plain_kind(), values(next, 3), shapes(2)));
      case 7:
        return outcome_of(g.operation(hand_made_repeat(next, 0), values(next, 3), shapes(2)));
      case 8:
        return outcome_of(g.set_outputs(values(next, 3)));
      case 9:
        return outcome_of(g.value_sequence(name(), values(next, 3)));
      default:
        return repeat(g, next);
    }
  }

  Outcome repeat(graph::ComputeGraph& g, std::uint32_t next) {
    const auto count = static_cast<std::uint32_t>(source_.uniform(0, 3));
    const std::vector<graph::ValueId> carried = values(next, 2);
    const std::vector<graph::ValueId> invariants = values(next, 2);
    const std::vector<graph::ValueSequenceId> iterated = sequences(1);
    // Stays false when g.repeat fails without calling the body.
    bool body_ran = false;
    const auto result = g.repeat(
        count, carried, invariants, iterated,
        [&](graph::RegionBuilder& body,
            const graph::RepeatArguments& arguments) -> std::expected<std::vector<graph::ValueId>, graph::GraphError> {
          body_ran = true;
          const auto calls = source_.uniform(0, 4);
          for (std::uint64_t i = 0; i < calls; ++i) {
            // Read afresh before each body call, since operations made earlier in the body take
            // numbers from the graph's counter.
            const std::uint32_t inner_next = g.next_value();
            std::optional<graph::GraphError> error;
            if (source_.chance()) {
              if (auto made = body.operation(plain_kind(), values(inner_next, 2), shapes(1)); !made)
                error = made.error();
            } else {
              if (auto made = body.inferred_result(plain_kind(), values(inner_next, 3)); !made) error = made.error();
            }
            // A failed body call is either passed over, with building going on, or returned, in
            // which case the repeat fails after its body ran.
            if (error && source_.chance()) return std::unexpected(*error);
          }
          // The yields are either the carried arguments or fresh draws that may name no value.
          if (source_.chance()) return arguments.carried;
          return values(g.next_value(), 2);
        });
    if (result) return Outcome::Succeeded;
    if (graph::to_string(result.error()).empty()) std::abort();
    return body_ran ? Outcome::RepeatFailed : Outcome::Failed;
  }

  FuzzedSource& source_;
};

}  // namespace vorn::fuzz

// optimize's yes/no checks of its input (detail::verifies, and the copying optimize's check made
// as it reads the graph) accept exactly the graphs verify accepts: compared over random lowerings
// and copies of them broken in one place each.
// VORN_VERIFY_GRAPHS sets the lowerings per seed (default 150) for a longer run by hand.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "optimize_passes.hpp"
#include "random_lowerings.hpp"
#include "vorn/codegen/mid.hpp"

namespace vorn_codegen::mid {
namespace {

// Every operation of `operations`, bodies included, and every loop body.
void collect(MidOperationList& operations, std::vector<MidOperation*>& all, std::vector<MidOperation*>& loops) {
  // Collects pointers into the graph's own lists. Each Site serves a single mutation, so no
  // pointer is used after a swap or push has moved what it points at.
  for (std::size_t i = 0; i < operations.size(); ++i) {
    MidOperation& op = operations[i];
    all.push_back(&op);
    // A loop is recorded in both lists before its body is walked, so nested operations follow
    // their loop in all.
    if (auto* loop = std::get_if<MidRepeat>(&op.kind.alternative)) {
      loops.push_back(&op);
      collect(loop->body->operations, all, loops);
    }
  }
}

// Holds the graph being broken and the generator shared across a seed's mutations. collect fills
// the two lists before any mutation runs.
struct Site {
  MidGraph& graph;
  std::mt19937& random;
  std::vector<MidOperation*> operations;
  std::vector<MidOperation*> loops;

  // Any value, a few past the table's end too.
  MidValueId value() { return MidValueId{static_cast<std::uint32_t>(random() % (graph.values.size() + 2))}; }
  // n must be nonzero; every caller first checks that what it picks from is not empty.
  std::size_t pick(std::size_t n) { return random() % n; }
  MidOperation* operation() { return operations.empty() ? nullptr : operations[pick(operations.size())]; }
  MidRepeat* loop() {
    // std::get cannot throw here, since collect put only MidRepeat operations in loops.
    return loops.empty() ? nullptr : &std::get<MidRepeat>(loops[pick(loops.size())]->kind.alternative);
  }
};

// One way each to break a graph; false where the graph has no place for it.
struct Mutation {
  // Named in failure messages so a disagreement can be traced to the break that caused it.
  const char* name;
  std::function<bool(Site&)> apply;
};

// Built once; the fixed order keeps each seed's draws from the shared generator reproducible.
const std::vector<Mutation>& mutations() {
  static const std::vector<Mutation> all{
      {"operand elsewhere",
       [](Site& s) {
         MidOperation* op = s.operation();
         if (!op || op->inputs.empty()) return false;
         op->inputs[s.pick(op->inputs.size())] = s.value();
         return true;
       }},
      {"result elsewhere",
       [](Site& s) {
         MidOperation* op = s.operation();
         if (!op || op->results.empty()) return false;
         op->results[s.pick(op->results.size())] = s.value();
         return true;
       }},
      {"operand added",
       [](Site& s) {
         MidOperation* op = s.operation();
         if (!op) return false;
         op->inputs.push_back(s.value());
         return true;
       }},
      {"operand dropped",
       [](Site& s) {
         MidOperation* op = s.operation();
         if (!op || op->inputs.empty()) return false;
         op->inputs.pop_back();
         return true;
       }},
      {"result dropped",
       [](Site& s) {
         MidOperation* op = s.operation();
         if (!op || op->results.empty()) return false;
         op->results.pop_back();
         return true;
       }},
      {"operation cost",
       [](Site& s) {
         MidOperation* op = s.operation();
         if (!op) return false;
         // Only a number changes, and the structure is untouched.
         op->estimated_cost += 1;
         return true;
       }},
      {"operations swapped",
       [](Site& s) {
         if (s.graph.operations.size() < 2) return false;
         // The two picks are independent and may coincide, leaving the order as it was.
         std::swap(s.graph.operations[s.pick(s.graph.operations.size())],
                   s.graph.operations[s.pick(s.graph.operations.size())]);
         return true;
       }},
      {"value number",
       [](Site& s) {
         if (s.graph.values.empty()) return false;
         s.graph.values[s.pick(s.graph.values.size())].id = s.value();
         return true;
       }},
      {"value type",
       [](Site& s) {
         if (s.graph.values.empty()) return false;
         const TensorType type = s.graph.values[s.pick(s.graph.values.size())].tensor_type;
         // Copies one value's type onto another, which may be the same value or have the same
         // type.
         s.graph.values[s.pick(s.graph.values.size())].tensor_type = type;
         return true;
       }},
      {"graph cost",
       [](Site& s) {
         // Needs no place in the graph, so this mutation always applies.
         s.graph.estimated_cost -= 1;
         return true;
       }},
      {"output elsewhere",
       [](Site& s) {
         if (s.graph.outputs.empty()) return false;
         s.graph.outputs[s.pick(s.graph.outputs.size())] = s.value();
         return true;
       }},
      {"input elsewhere",
       [](Site& s) {
         if (s.graph.inputs.empty()) return false;
         s.graph.inputs[s.pick(s.graph.inputs.size())].value = s.value();
         return true;
       }},
      {"loop count",
       [](Site& s) {
         MidRepeat* loop = s.loop();
         if (!loop) return false;
         // Either zero or one more than before.
         loop->count = s.random() % 2 == 0 ? 0 : loop->count + 1;
         return true;
       }},
      {"loop carried count",
       [](Site& s) {
         MidRepeat* loop = s.loop();
         if (!loop) return false;
         // Adding static_cast<size_t>(-1) wraps round to subtracting 1: 1 becomes 0 or 2, and 0
         // becomes SIZE_MAX.
         loop->carried_inputs += s.random() % 2 == 0 ? 1 : static_cast<std::size_t>(-1);
         return true;
       }},
      {"loop invariant count",
       [](Site& s) {
         MidRepeat* loop = s.loop();
         if (!loop) return false;
         loop->invariant_inputs += s.random() % 2 == 0 ? 1 : static_cast<std::size_t>(-1);
         return true;
       }},
      {"argument elsewhere",
       [](Site& s) {
         MidRepeat* loop = s.loop();
         if (!loop || loop->body->arguments.empty()) return false;
         loop->body->arguments[s.pick(loop->body->arguments.size())] = s.value();
         return true;
       }},
      {"argument dropped",
       [](Site& s) {
         MidRepeat* loop = s.loop();
         if (!loop || loop->body->arguments.empty()) return false;
         loop->body->arguments.pop_back();
         return true;
       }},
      {"yield elsewhere",
       [](Site& s) {
         MidRepeat* loop = s.loop();
         if (!loop || loop->body->yields.empty()) return false;
         loop->body->yields[s.pick(loop->body->yields.size())] = s.value();
         return true;
       }},
      {"yield added",
       [](Site& s) {
         MidRepeat* loop = s.loop();
         if (!loop) return false;
         loop->body->yields.push_back(s.value());
         return true;
       }},
      {"body cost",
       [](Site& s) {
         MidRepeat* loop = s.loop();
         if (!loop) return false;
         loop->body->estimated_cost += 1;
         return true;
       }},
      {"sequence element",
       [](Site& s) {
         MidRepeat* loop = s.loop();
         if (!loop || loop->iterated_inputs.empty()) return false;
         // A sequence's length is fixed in its list: changed in a copy, assigned back whole.
         std::vector<std::vector<MidValueId>> sequences(loop->iterated_inputs.begin(), loop->iterated_inputs.end());
         auto& elements = sequences[s.pick(sequences.size())];
         // An empty sequence has nothing to drop or replace; returning before the assignment
         // leaves the loop as it was.
         if (elements.empty()) return false;
         if (s.random() % 2 == 0) {
           elements.pop_back();
         } else {
           elements[s.pick(elements.size())] = s.value();
         }
         loop->iterated_inputs = sequences;
         return true;
       }},
  };
  return all;
}

int graphs_per_seed() {
  const char* text = std::getenv("VORN_VERIFY_GRAPHS");
  // atoi gives 0 for text it cannot read, which means no lowerings per seed.
  return text ? std::atoi(text) : 150;
}

TEST(VerifyFast, AcceptsExactlyWhatVerifyAccepts) {
  const int graphs = graphs_per_seed();
  std::size_t accepted = 0;
  std::size_t refused = 0;
  const ToyCostModel model;
  for (std::uint32_t seed : {1u, 2u, 3u, 20261213u}) {
    // Seeded apart from the lowerings, so the same seed yields the same mutations on the same
    // graphs.
    std::mt19937 mutate(seed + 7);
    for_each_lowering(seed, graphs, [&](int n, const MidGraph& lowered) {
      const auto check = [&](const MidGraph& graph, const char* mutation) {
        // verify's answer is the reference that both of optimize's checks are held to.
        const bool full = verify(graph).has_value();
        ++(full ? accepted : refused);
        // Builds the message only on failure, calling verify again for its error text.
        const auto where = [&] {
          return testing::Message() << "seed " << seed << ", graph " << n << ", " << mutation << ": verify says "
                                    << (full ? "ok" : to_string(verify(graph).error())) << "\n"
                                    << print(graph);
        };
        if (detail::verifies(graph) != full) ADD_FAILURE() << where();
        // A refused graph comes back as it is, however far the reading walk got; an accepted one
        // as the moving optimize (checked before its walk) gives it.
        const Optimized copied = optimize_explained(graph, model);
        if (full) {
          // MidGraph(graph) is a temporary, so this call takes the moving form that the copying
          // one must match.
          EXPECT_EQ(copied, optimize_explained(MidGraph(graph), model)) << where();
        } else {
          // A refused graph is returned unchanged, with a report whose cost before and after both
          // equal the graph's own cost.
          const OptimizeReport none{.cost_before = graph.estimated_cost, .cost_after = graph.estimated_cost};
          EXPECT_EQ(copied, (Optimized{graph, none})) << where();
        }
      };
      // The unbroken lowering is checked too, which supplies the accepted side of the comparison.
      check(lowered, "as lowered");
      for (const Mutation& mutation : mutations()) {
        // Each mutation starts from a fresh copy, so breaks never stack.
        MidGraph broken = lowered;
        Site site{broken, mutate, {}, {}};
        collect(broken.operations, site.operations, site.loops);
        // A mutation with no place in this graph is neither checked nor counted.
        if (mutation.apply(site)) check(broken, mutation.name);
      }
    });
  }
  // Both answers must be reached for the comparison to mean anything.
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(refused, 0u);
  // Reports the split between accepted and refused graphs, useful when VORN_VERIFY_GRAPHS
  // lengthens the run.
  std::printf("compared %zu graphs: %zu accepted, %zu refused\n", accepted + refused, accepted, refused);
}

}  // namespace
}  // namespace vorn_codegen::mid

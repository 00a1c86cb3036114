// verify on the demonstration loop's lowering, broken in one place per row, and optimize's use of
// it on random lowerings broken at random. The demonstration loop's lowering:
//   $3 = CastPrecision F32 -> F16 ($2)                                operation 0
//   $10 = Repeat x2 carried 1 invariant 0 iterating [$1, $3] ($0)     operation 1, cost 768
//     body ($4, $5), cost 384
//       $6 = Rearrange row_major -> amp_left ($4)                     operation 2
//       $7 = Rearrange row_major -> amp_right ($5)                    operation 3
//       $8 = Gemm(F16, acc F32) ($6, $7)                              operation 4
//       $9 = Rearrange amp_output -> row_major ($8)                   operation 5
//     yield ($9)
//   outputs ($10), cost 864
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "random_lowerings.hpp"
#include "sample_graphs.hpp"
#include "vorn/codegen/mid.hpp"
#include "vorn/testing/expected.hpp"

namespace vorn_codegen::mid {
namespace {

using vorn::testing::IsOk;

MidGraph demo_loop() {
  const vorn::samples::Sample sample = vorn::samples::demo_loop();
  return *lower(sample.graph, sample.config, ToyCostModel{});
}

// The demonstration lowering's Repeat sits at index 1 of the outer list, after the cast at 0, so
// std::get throws bad_variant_access if that slot ever holds another kind. body_operation indexes
// the body's own list, but verify numbers body operations after the loop: body index 0 is reported
// as operation 2, and body index 2, the Gemm, as operation 4.
MidRepeat& loop_of(MidGraph& graph) { return std::get<MidRepeat>(graph.operations[1].kind.alternative); }
MidOperation& body_operation(MidGraph& graph, std::size_t index) { return loop_of(graph).body->operations[index]; }

// Each sample's lowering must verify before any broken copy of one can say anything about verify's
// checks.
TEST(VerifyMid, TheSampleLoweringsVerify) {
  for (const auto& sample :
       {vorn::samples::typical_product(), vorn::samples::demo_loop(), vorn::samples::transformer_block()}) {
    EXPECT_THAT(verify(*lower(sample.graph, sample.config, ToyCostModel{})), IsOk());
  }
}

// Each row breaks exactly one rule in a fresh copy of the demonstration lowering and expects
// verify's first error, as printed by to_string. The cost rows trace the header listing: the
// loop's 768 is its count of 2 times the body's 384. Each cost is set one below its expected
// value.
TEST(VerifyMid, ReportsTheFirstViolation) {
  // Only the ids that some row assigns are named here; $5 and $10 are reached through the value
  // table instead.
  const MidValueId v0{0}, v1{1}, v2{2}, v3{3}, v4{4}, v6{6}, v7{7}, v8{8}, v9{9};
  // $8 comes out of the Gemm in the amp_output layout, so giving it this row-major format makes
  // the Gemm's result disagree with its plan, reported as KernelResult(4).
  const TensorFormat f16_rows{Precision::F16{}, row_major(Sharding::Rows, 4)};
  struct Row {
    std::string name;
    std::function<void(MidGraph&)> breaks;
    std::string expected;
  };
  // Order in this table carries no meaning, because every row starts from its own copy. For
  // example, "two inputs, one value" points input 1 at $0, so two inputs share $0 and verify
  // reports InputValue(MidValueId(0)).
  const Row rows[] = {
      {"a value out of place", [](MidGraph& g) { g.values[4].id = MidValueId{5}; },
       "ValueNumber { index: 4, id: MidValueId(5) }"},
      {"two inputs, one value", [&](MidGraph& g) { g.inputs[1].value = v0; }, "InputValue(MidValueId(0))"},
      {"an operand outside the table", [](MidGraph& g) { g.operations[0].inputs = {MidValueId{99}}; },
       "UnknownValue { operation: 0, value: MidValueId(99) }"},
      {"an operand used before it is defined", [&](MidGraph& g) { g.operations[0].inputs = {v3}; },
       "UndefinedOperand { operation: 0, value: MidValueId(3) }"},
      {"an outer value used in the body", [&](MidGraph& g) { body_operation(g, 0).inputs = {v0}; },
       "OutOfScope { operation: 2, value: MidValueId(0) }"},
      {"a body value used after the loop", [&](MidGraph& g) { g.outputs = {v9}; }, "UndefinedOutput(MidValueId(9))"},
      {"a value defined twice", [&](MidGraph& g) { body_operation(g, 0).results = {v3}; },
       "DuplicateValue { operation: 2, value: MidValueId(3) }"},
      {"a kernel missing an operand", [&](MidGraph& g) { body_operation(g, 2).inputs = {v6}; },
       "InputCount { operation: 4, expected: 2, actual: 1 }"},
      {"a conversion with two results",
       [&](MidGraph& g) {
         // A cast yields one result, so verify reports the result count here, expected 1 against
         // actual 2.
         g.operations[0].results = {v3, v4};
       },
       "ResultCount { operation: 0, expected: 1, actual: 2 }"},
      {"a kernel no plan chooses",
       [](MidGraph& g) {
         // Once the Gemm's precision no longer matches its F16 operands, verify finds no plan for
         // it and reports NoPlan(4) before any per-operand check.
         body_operation(g, 2).kind = MidKernel{MidKernel::Gemm{Precision::F8F143{}, AccumulationPrecision::F32}};
       },
       "NoPlan(4)"},
      {"operands swapped",
       [&](MidGraph& g) {
         // $7 is in the amp_right layout and $6 in amp_left, so after the swap operand 0 no longer
         // matches the plan's first operand.
         body_operation(g, 2).inputs = {v7, v6};
       },
       "KernelOperand { operation: 4, index: 0 }"},
      {"a result in the wrong format", [&](MidGraph& g) { g.values[8].tensor_type.format = f16_rows; },
       "KernelResult(4)"},
      {"a cast from the wrong precision",
       [](MidGraph& g) {
         // The cast's operand $2 is the F32 value the lowering converted, so a cast declared from
         // F16 disagrees with its operand's type.
         g.operations[0].kind = MidOperationKind::CastPrecision{Precision::F16{}, Precision::F16{}};
       },
       "ConversionType(0)"},
      {"a loop of count 0", [](MidGraph& g) { loop_of(g).count = 0; }, "EmptyRepeat(1)"},
      {"an invariant that is not there", [](MidGraph& g) { loop_of(g).invariant_inputs = 1; },
       "InputCounts { operation: 1, carried: 1, invariant: 1, inputs: 1 }"},
      {"a missing body argument", [&](MidGraph& g) { loop_of(g).body->arguments = {v4}; },
       "ArgumentCount { operation: 1, expected: 2, actual: 1 }"},
      {"a missing yield", [](MidGraph& g) { loop_of(g).body->yields = {}; },
       "YieldCount { operation: 1, expected: 1, actual: 0 }"},
      {"a sequence shorter than the count", [&](MidGraph& g) { loop_of(g).iterated_inputs = {{v1}}; },
       "ShortSequence { operation: 1, sequence: 0, available: 1, required: 2 }"},
      {"an element not yet converted",
       [&](MidGraph& g) {
         // The sequence keeps its length of 2, which equals the loop count, so ShortSequence is
         // not raised. Element 1 becomes $2, the F32 value from before the cast, where the body
         // expects the F16 $3.
         loop_of(g).iterated_inputs = {{v1, v2}};
       },
       "IteratedType { operation: 1, sequence: 0, index: 1 }"},
      {"a result of another type", [](MidGraph& g) { g.values[10].tensor_type.format.precision = Precision::F32{}; },
       "ResultType { operation: 1, index: 0 }"},
      {"an argument of another type",
       [&](MidGraph& g) {
         // Argument 1 becomes $6, the amp_left rearrangement, whose type differs from the
         // row-major value the loop passes in at that position.
         loop_of(g).body->arguments = {v4, v6};
       },
       "ArgumentType { operation: 1, index: 1 }"},
      {"a yield from outside", [&](MidGraph& g) { loop_of(g).body->yields = {v0}; },
       "UndefinedYield { operation: 1, value: MidValueId(0) }"},
      {"a yield not converted back", [&](MidGraph& g) { loop_of(g).body->yields = {v8}; },
       "YieldType { operation: 1, index: 0 }"},
      {"a body cost off by one", [](MidGraph& g) { loop_of(g).body->estimated_cost = 383; },
       "RegionCost { operation: 1, expected: 384, actual: 383 }"},
      {"a loop cost off by one", [](MidGraph& g) { g.operations[1].estimated_cost = 767; },
       "RepeatCost { operation: 1, expected: 768, actual: 767 }"},
      {"a graph cost off by one", [](MidGraph& g) { g.estimated_cost = 863; },
       "GraphCost { expected: 864, actual: 863 }"},
  };
  // Lowered once and checked to verify, so any error below comes from the row's single break.
  const MidGraph lowered = demo_loop();
  ASSERT_THAT(verify(lowered), IsOk());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A copy per row keeps one row's break from leaking into the next.
    MidGraph broken = lowered;
    row.breaks(broken);
    const auto verdict = verify(broken);
    // ASSERT rather than EXPECT, so verdict.error() is never called on a success.
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(to_string(verdict.error()), row.expected);
  }
}

// The value table is checked chunk by chunk: a value out of place is reported at its own index
// in any chunk, the first chunk's first and last included.
TEST(VerifyMid, ValueOutOfPlaceInAnyChunk) {
  // All 200 values share one 2x2 F16 type. Each id equals its index, and the graph has no
  // operations, inputs or outputs, so only the value table is under test.
  const TensorType type{graph::TensorShape{2, 2}, {Precision::F16{}, row_major(Sharding::Rows, 4)}};
  MidGraph numbered;
  // Appended one by one, so that the table has chunks of 4, 8, 16, ... values.
  for (std::uint32_t i = 0; i < 200; ++i) numbered.values.push_back(MidValue{MidValueId{i}, type, graph::ValueId{0}});
  ASSERT_THAT(verify(numbered), IsOk());
  // With chunks of 4, 8 and 16, indices 0 and 3 bound the first chunk, 4 and 11 the second, and 12
  // opens the third. 150 falls in a later chunk, and 199 is the last value of the table.
  for (const std::uint32_t index : {0U, 3U, 4U, 11U, 12U, 150U, 199U}) {
    SCOPED_TRACE(index);
    // Broken in place: a copy would hold the table in one chunk.
    numbered.values[index].id = MidValueId{7777};
    const auto verdict = verify(numbered);
    // The id is restored before the assertions, so each index is tested with exactly one value out
    // of place.
    numbered.values[index].id = MidValueId{index};
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(to_string(verdict.error()), "ValueNumber { index: " + std::to_string(index) + ", id: MidValueId(7777) }");
  }
}

// Each of the four body operations costs UINT64_MAX / 2, that is 2^63 - 1, so their sum exceeds
// UINT64_MAX. Verify must accept a body cost of UINT64_MAX, a loop of two such iterations at
// UINT64_MAX, and a graph cost of UINT64_MAX. That holds only if each sum clamps at the maximum
// rather than wrapping.
TEST(VerifyMid, CostsSaturate) {
  MidGraph graph = demo_loop();
  MidRepeat& loop = loop_of(graph);
  for (MidOperation& operation : loop.body->operations) operation.estimated_cost = UINT64_MAX / 2;
  loop.body->estimated_cost = UINT64_MAX;
  graph.operations[1].estimated_cost = UINT64_MAX;
  graph.estimated_cost = UINT64_MAX;
  EXPECT_THAT(verify(graph), IsOk());
}

// verify remembers the plan of each kernel and result format it meets, in a bounded table: many
// distinct formats, kinds taking turns, must each still be held to their own plan, the last ones
// checked after the first have been forgotten.
TEST(VerifyMid, KernelsOfManyFormatsAreHeldToTheirOwnPlans) {
  // Formats differ only in tile count, from 1 to 40, so each Gelu and Add pair carries a format no
  // other pair shares.
  constexpr std::uint32_t kFormats = 40;
  const auto format = [](std::uint32_t tiles) {
    return TensorFormat{Precision::F16{}, row_major(Sharding::Rows, static_cast<std::uint16_t>(tiles))};
  };
  // The graph has no loops. Format t owns values 3t, 3t+1 and 3t+2, with its Gelu at operation 2t
  // and its Add at 2t+1, so t = 35 puts the Gelu at operation 70. Every cost is 0, so the zero
  // graph cost adds up.
  MidGraph graph;
  for (std::uint32_t t = 0; t < kFormats; ++t) {
    // Per format: an input, its Gelu, and the Add of the two.
    const std::uint32_t input = 3 * t;
    graph.inputs.push_back(MidInput{"x" + std::to_string(t), graph::GraphInputKind::Host, MidValueId{input}});
    for (std::uint32_t v = input; v < input + 3; ++v) {
      graph.values.push_back(MidValue{MidValueId{v}, TensorType{{4, 4}, format(t + 1)}, graph::ValueId{t}});
    }
    graph.operations.push_back(MidOperation{
        graph::OperationId{t}, {MidValueId{input}}, {MidValueId{input + 1}}, MidKernel{MidKernel::Gelu{}}, 0});
    graph.operations.push_back(MidOperation{graph::OperationId{t},
                                            {MidValueId{input}, MidValueId{input + 1}},
                                            {MidValueId{input + 2}},
                                            MidKernel{MidKernel::Add{}},
                                            0});
    graph.outputs.push_back(MidValueId{input + 2});
  }
  // The whole graph must verify before one value is changed, so the error below can come only from
  // that change.
  EXPECT_THAT(verify(graph), IsOk());
  // The 36th Gelu (operation 70) gives an F32 result its F16 operand does not match.
  graph.values[3 * 35 + 1].tensor_type.format.precision = Precision::F32{};
  const auto verdict = verify(graph);
  ASSERT_FALSE(verdict.has_value());
  // The operand $105 keeps F16 while the result $106 is now F32. Verify names operand 0 of the
  // 35th format's Gelu, although 35 other formats' kernels have been checked before it.
  EXPECT_EQ(to_string(verdict.error()), "KernelOperand { operation: 70, index: 0 }");
}

// Every operation of `operations`, bodies included, and every loop body.
void collect(MidOperationList& operations, std::vector<MidOperation*>& all, std::vector<MidOperation*>& loops) {
  for (std::size_t i = 0; i < operations.size(); ++i) {
    MidOperation& op = operations[i];
    all.push_back(&op);
    if (auto* loop = std::get_if<MidRepeat>(&op.kind.alternative)) {
      loops.push_back(&op);
      collect(loop->body->operations, all, loops);
    }
  }
}

// Ties one graph to be broken with the shared generator and with pointers into that graph from
// collect. graph and random are references, so a Site must not outlive either one.
struct Site {
  MidGraph& graph;
  std::mt19937& random;
  std::vector<MidOperation*> operations;
  std::vector<MidOperation*> loops;

  // Any value, a few past the table's end too.
  MidValueId value() { return MidValueId{static_cast<std::uint32_t>(random() % (graph.values.size() + 2))}; }
  // n must be nonzero; every caller checks for emptiness first.
  std::size_t pick(std::size_t n) { return random() % n; }
  MidOperation* operation() { return operations.empty() ? nullptr : operations[pick(operations.size())]; }
  // std::get cannot fail here, because collect adds only Repeat operations to loops.
  MidRepeat* loop() {
    return loops.empty() ? nullptr : &std::get<MidRepeat>(loops[pick(loops.size())]->kind.alternative);
  }
};

// One way each to break a graph; false where the graph has no place for it.
struct Mutation {
  // Streamed into failure messages by check.
  const char* name;
  // Returns false when the graph has no place for this break. In that case the copy goes
  // unchecked.
  std::function<bool(Site&)> apply;
};

// Built once; apply draws from the Site's generator, so with a fixed seed the same sequence of
// breaks recurs. A true result means a change was attempted, not that the graph differs. For
// instance, swapping an operation with itself or copying a value's own type leaves the lowering
// intact, and check then expects it to verify.
const std::vector<Mutation>& mutations() {
  static const std::vector<Mutation> all{
      {"operand elsewhere",
       [](Site& s) {
         MidOperation* op = s.operation();
         if (!op || op->inputs.empty()) return false;
         // s.value() may name an existing value or one up to two past the table's end.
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
         op->estimated_cost += 1;
         return true;
       }},
      {"operations swapped",
       [](Site& s) {
         if (s.graph.operations.size() < 2) return false;
         // The two picks are independent and may coincide.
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
         // The type is copied out first, since both picks index the same vector and may name the
         // same value.
         const TensorType type = s.graph.values[s.pick(s.graph.values.size())].tensor_type;
         s.graph.values[s.pick(s.graph.values.size())].tensor_type = type;
         return true;
       }},
      {"graph cost",
       [](Site& s) {
         // Applies to any graph, so this break never returns false.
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
         // Either count 0, reported as EmptyRepeat, or one more than before, which leaves each
         // iterated sequence one element short of the count.
         loop->count = s.random() % 2 == 0 ? 0 : loop->count + 1;
         return true;
       }},
      {"loop carried count",
       [](Site& s) {
         MidRepeat* loop = s.loop();
         if (!loop) return false;
         // Adding size_t(-1) subtracts one under unsigned wraparound, so an existing count of 0
         // becomes the largest size_t.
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
         // Picks one sequence from the copy; the loop is left untouched unless the copy is
         // assigned back.
         auto& elements = sequences[s.pick(sequences.size())];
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
  // std::atoi yields 0 for text it cannot parse.
  const char* text = std::getenv("VORN_VERIFY_GRAPHS");
  return text ? std::atoi(text) : 150;
}

// optimize takes only what verify accepts: over random lowerings and copies of them broken in one
// place each, a graph verify refuses comes back from either overload as it is, with a report of no
// changes, and one it accepts is optimized into a graph that verifies.
// VORN_VERIFY_GRAPHS sets the lowerings per seed (default 150) for a longer run by hand.
TEST(VerifyMid, OptimizeTakesOnlyWhatVerifyAccepts) {
  const int graphs = graphs_per_seed();
  std::size_t accepted = 0;
  std::size_t refused = 0;
  const ToyCostModel model;
  // One generator, seeded from the lowering seed plus 7, is consumed only by the breaks. The
  // lowerings themselves come from for_each_lowering's own seed.
  for (std::uint32_t seed : {1u, 2u, 3u, 20261213u}) {
    std::mt19937 mutate(seed + 7);
    for_each_lowering(seed, graphs, [&](int n, const MidGraph& lowered) {
      // Counts each verdict, then holds optimize to it. The message lambda runs only when an
      // expectation fails, so print(graph) is not paid on success.
      const auto check = [&](const MidGraph& graph, const char* mutation) {
        const auto verified = verify(graph);
        ++(verified ? accepted : refused);
        const auto where = [&] {
          return testing::Message() << "seed " << seed << ", graph " << n << ", " << mutation << ": verify says "
                                    << (verified ? "ok" : to_string(verified.error())) << "\n"
                                    << print(graph);
        };
        const Optimized copied = optimize_explained(graph, model);
        if (verified) {
          EXPECT_THAT(verify(copied.graph), IsOk()) << where();
        } else {
          // A refused graph's report holds its own estimated cost as both before and after, with
          // every other field left at its default.
          const OptimizeReport none{.cost_before = graph.estimated_cost, .cost_after = graph.estimated_cost};
          EXPECT_EQ(copied, (Optimized{graph, none})) << where();
          EXPECT_EQ(optimize_explained(MidGraph(graph), model), copied) << where();
        }
      };
      // The unbroken lowering is checked too, and it counts toward accepted.
      check(lowered, "as lowered");
      for (const Mutation& mutation : mutations()) {
        // A fresh copy per break, so each checked graph differs from the lowering in at most one
        // place. The Site is built afterwards, so its pointers point into broken.
        MidGraph broken = lowered;
        Site site{broken, mutate, {}, {}};
        collect(broken.operations, site.operations, site.loops);
        if (mutation.apply(site)) check(broken, mutation.name);
      }
    });
  }
  // Both answers must be reached for the comparison to mean anything.
  EXPECT_GT(accepted, 0u);
  // At least one break must be caught, or the refused branch of check was never exercised.
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace vorn_codegen::mid

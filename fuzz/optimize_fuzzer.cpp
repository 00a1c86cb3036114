// Lowers a graph built from the fuzzer's bytes (the random hand-built graphs of
// <vorn/testing/random_graph.hpp>, the bytes making every choice, the inputs' formats included)
// and checks what the property tests check: the lowering verifies; optimize's result verifies,
// costs no more, computes the same output terms of the same types, and optimizing it again
// changes nothing; the lowering handed over optimizes to the same graph.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "vorn/codegen/mid.hpp"
#include "vorn/testing/mid_terms.hpp"
#include "vorn/testing/random_graph.hpp"

namespace {

namespace mid = vorn_codegen::mid;

// Each choice takes one byte (two for bounds past 256); past the end every choice is 0.
class ByteSource {
 public:
  explicit ByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint32_t below(std::uint32_t bound) {
    std::uint32_t number = next();
    if (bound > 256) number = number << 8 | next();
    return number % bound;
  }

 private:
  std::uint32_t next() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

std::vector<mid::TensorType> output_types(const mid::MidGraph& graph) {
  std::vector<mid::TensorType> types;
  for (const mid::MidValueId output : graph.outputs) types.push_back(graph.values[output.index()].tensor_type);
  return types;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The formats come from the front, the graph from the rest.
  const std::size_t split = size < 3 ? 0 : 3;
  ByteSource formats(std::span(data, split));
  vorn::testing::RandomHandBuilt random(ByteSource(std::span(data + split, size - split)));
  const auto built = random.graph();
  if (!vorn_codegen::graph::verify(built)) return 0;

  const mid::Layout layouts[] = {mid::row_major(mid::Sharding::Rows, 4), mid::row_major(mid::Sharding::Heads, 4),
                                 mid::amp_left(16, 4), mid::amp_output(4)};
  mid::LoweringConfig config{4};
  for (const auto& input : built.inputs()) {
    const std::uint32_t choice = formats.below(8);
    const mid::Precision precision =
        choice % 2 == 0 ? mid::Precision{mid::Precision::F16{}} : mid::Precision{mid::Precision::F32{}};
    config.inputs.emplace(input.value, mid::TensorFormat{precision, layouts[choice / 2]});
  }
  const mid::ToyCostModel model;
  const auto lowered = mid::lower(built, config, model);
  if (!lowered) return 0;
  check(mid::verify(*lowered).has_value());

  const mid::MidGraph optimized = mid::optimize(*lowered, model);
  check(mid::verify(optimized).has_value());
  check(optimized.estimated_cost <= lowered->estimated_cost);
  vorn::testing::MidTerms terms;
  check(terms.outputs(*lowered) == terms.outputs(optimized));
  check(output_types(*lowered) == output_types(optimized));
  check(mid::optimize(optimized, model) == optimized);
  // Handed over, the lowering is read and freed chunk by chunk: the same result.
  check(mid::optimize(mid::MidGraph(*lowered), model) == optimized);
  return 0;
}

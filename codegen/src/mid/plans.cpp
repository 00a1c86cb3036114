/*
 * Builds the candidate kernel plans that lowering chooses from, each a kernel with the input
 * formats it needs and the output format it gives, and inserts the cast and rearrange operations
 * that bring a value to a plan's format. Every plan list is written through PlanWriter into a
 * caller's buffer, reusing plans left there by earlier calls. plans_into serves each graph
 * operation kind, plans copies the result out, and kernel_plan rebuilds the one plan of an already
 * chosen kernel from its result format. conversion_steps prices a conversion, and ensure_format
 * appends it as at most a cast followed by a rearrange.
 */
#include <initializer_list>
#include <utility>

#include "lowering.hpp"

namespace vorn_codegen::mid::detail {
namespace {

// Fills `buffer` from the front, reusing the plans (and their input lists) already there.
class PlanWriter {
 public:
  explicit PlanWriter(std::vector<Plan>& buffer) : buffer_(buffer) {}

  // Past the buffer's end a plan is pushed; otherwise the stale plan at count_ is overwritten, and
  // assign lets its input list keep its capacity. Entries beyond count_ stay in the buffer but are
  // not part of what was written.
  void add(const MidKernel& kernel, std::initializer_list<TensorFormat> inputs, const TensorFormat& output) {
    if (count_ == buffer_.size()) {
      buffer_.push_back(Plan{kernel, inputs, output});
    } else {
      Plan& plan = buffer_[count_];
      plan.kernel = kernel;
      plan.inputs.assign(inputs);
      plan.output = output;
    }
    ++count_;
  }

  // Views the buffer's storage, so it holds only until the buffer is next written, since a
  // push_back may reallocate.
  [[nodiscard]] std::span<const Plan> written() const { return std::span(buffer_.data(), count_); }

 private:
  std::vector<Plan>& buffer_;
  std::size_t count_ = 0;
};

// The inner extent of the AMP layouts of a matrix product in `precision`; 0 where there is no
// matrix-product kernel (F8F143).
std::uint16_t gemm_inner(const Precision& precision) {
  return std::visit(vorn::support::overloaded{
                        [](const Precision::F8F143&) -> std::uint16_t { return 0; },
                        [](const Precision::F16&) -> std::uint16_t { return 16; },
                        [](const Precision::F32&) -> std::uint16_t { return 8; },
                    },
                    precision.alternative);
}

void add_gemm_plan(const Precision& precision, std::uint16_t inner, std::uint16_t tiles, PlanWriter& out) {
  out.add(MidKernel::Gemm{precision, AccumulationPrecision::F32},
          {{precision, amp_left(inner, tiles)}, {precision, amp_right(inner, tiles)}}, {precision, amp_output(tiles)});
}

// Plans follow the order of config.gemm_precisions; a precision with no matrix-product kernel adds
// nothing, so an all-F8F143 list yields no plans.
void gemm_plans(const LoweringConfig& config, PlanWriter& out) {
  for (const Precision& precision : config.gemm_precisions) {
    const std::uint16_t inner = gemm_inner(precision);
    if (inner == 0) continue;  // no F8F143 matrix-product kernel
    add_gemm_plan(precision, inner, config.tile_count, out);
  }
}

// One plan per distinct operand format, ascending. Operand lists are short (two for a built
// graph), so a quadratic pass that finds each next-larger format beats sorting a copy.
void add_plans(std::span<const TensorFormat> operand_formats, PlanWriter& out) {
  // Each round picks the smallest format strictly above the previous pick. For formats {B, A, B}
  // with A < B: round one picks A, round two picks the first B (the second is not less than it),
  // and round three finds nothing and returns, giving two plans. An empty span gives none.
  const TensorFormat* previous = nullptr;
  while (true) {
    const TensorFormat* next = nullptr;
    for (const TensorFormat& format : operand_formats) {
      if (previous != nullptr && !(*previous < format)) continue;
      if (next == nullptr || format < *next) next = &format;
    }
    if (next == nullptr) return;
    out.add(MidKernel::Add{}, {*next, *next}, *next);
    previous = next;
  }
}

void add_attention_plan(const Precision& precision, std::uint16_t tiles, PlanWriter& out) {
  const TensorFormat format{precision, row_major(Sharding::Heads, tiles)};
  out.add(MidKernel::FlashAttention{AccumulationPrecision::F32}, {format, format, format}, format);
}

// Always two plans, F16 then F32, whatever the operand formats are.
void attention_plans(const LoweringConfig& config, PlanWriter& out) {
  for (const Precision precision : {Precision{Precision::F16{}}, Precision{Precision::F32{}}}) {
    add_attention_plan(precision, config.tile_count, out);
  }
}

}  // namespace

std::span<const Plan> plans_into(const graph::Operation& operation, std::span<const TensorFormat> operand_formats,
                                 const LoweringConfig& config, std::vector<Plan>& buffer) {
  using Kind = graph::OperationKind;
  PlanWriter out{buffer};
  std::visit(vorn::support::overloaded{
                 [&](const Kind::Gemm&) { gemm_plans(config, out); },
                 [&](const Kind::Add&) { add_plans(operand_formats, out); },
                 [&](const Kind::Gelu&) {
                   // A Gelu with no operand formats gets no plan, as Repeat never does.
                   if (!operand_formats.empty()) {
                     out.add(MidKernel::Gelu{}, {operand_formats.front()}, operand_formats.front());
                   }
                 },
                 [&](const Kind::FlashAttention&) { attention_plans(config, out); },
                 [&](const Kind::Repeat&) {},
             },
             operation.kind.alternative);
  return out.written();
}

std::vector<Plan> plans(const graph::Operation& operation, std::span<const TensorFormat> operand_formats,
                        const LoweringConfig& config) {
  std::vector<Plan> buffer;
  const std::size_t count = plans_into(operation, operand_formats, config, buffer).size();
  buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(count), buffer.end());
  return buffer;
}

const Plan* kernel_plan(const MidKernel& kernel, const TensorFormat& result, std::vector<Plan>& buffer) {
  // The tile count is read from the result's layout, not from the config, so the rebuilt plan
  // matches the tiles actually chosen.
  const std::uint16_t tiles = result.layout.tile_count;
  PlanWriter out{buffer};
  std::visit(vorn::support::overloaded{
                 [&](const MidKernel::Gemm& gemm) {
                   const std::uint16_t inner = gemm_inner(gemm.multiply);
                   // Only an F32-accumulating product in a precision with a matrix-product kernel
                   // has a plan; anything else leaves the writer empty and the call returns
                   // nullptr.
                   if (inner != 0 && gemm.accumulate == AccumulationPrecision::F32) {
                     add_gemm_plan(gemm.multiply, inner, tiles, out);
                   }
                 },
                 [&](const MidKernel::Add&) {
                   out.add(MidKernel::Add{}, {result, result}, result);
                 },
                 [&](const MidKernel::Gelu&) { out.add(MidKernel::Gelu{}, {result}, result); },
                 [&](const MidKernel::FlashAttention& attention) {
                   if (attention.accumulate != AccumulationPrecision::F32) return;
                   // Planned in F16 or F32 only: any other result precision matches neither.
                   const bool f32 = std::holds_alternative<Precision::F32>(result.precision.alternative);
                   // Any result precision other than F32 is planned as F16, so an F8F143 result
                   // yields an F16 plan whose formats it does not match.
                   add_attention_plan(f32 ? Precision{Precision::F32{}} : Precision{Precision::F16{}}, tiles, out);
                 },
             },
             kernel.alternative);
  // Points into the buffer's first plan, so it is overwritten by the next call that writes the
  // same buffer.
  return out.written().empty() ? nullptr : &out.written().front();
}

// These counts match the input lists the plans above give: two for Gemm and Add, one for Gelu,
// three for FlashAttention.
std::size_t kernel_operand_count(const MidKernel& kernel) noexcept {
  return std::visit(vorn::support::overloaded{
                        [](const MidKernel::Gemm&) -> std::size_t { return 2; },
                        [](const MidKernel::Add&) -> std::size_t { return 2; },
                        [](const MidKernel::Gelu&) -> std::size_t { return 1; },
                        [](const MidKernel::FlashAttention&) -> std::size_t { return 3; },
                    },
                    kernel.alternative);
}

std::uint64_t cast_step_cost(const TensorType& input, const Precision& to, const CostModel& model) {
  return model.cast_cost(input.shape, input.format.precision, to);
}

std::uint64_t rearrange_step_cost(const TensorType& input, const Layout& to, const CostModel& model) {
  return model.rearrange_cost(input.shape, input.format.precision, input.format.layout, to);
}

ConversionSteps conversion_steps(const TensorType& from, const TensorFormat& target, const CostModel& model) {
  ConversionSteps steps;
  // The cast is priced on the input's own precision. A step whose format already matches is left
  // as ConversionSteps default-initializes it.
  if (from.format.precision != target.precision) steps.cast = cast_step_cost(from, target.precision, model);
  // As rearrange_step_cost prices the cast value.
  if (from.format.layout != target.layout) {
    steps.rearrange = model.rearrange_cost(from.shape, target.precision, from.format.layout, target.layout);
  }
  return steps;
}

MidValueId ensure_format(MidValueId value, const TensorFormat& target, graph::OperationId source,
                         const ConversionSteps& costs, LoweringState& state, MidOperationList& operations) {
  // Each new type is built in place from the current one, which stays where it is: the state's
  // table never moves a value.
  const MidValue* current = &state.get(value);
  // The cast comes before the rearrange, so the rearrange works on the cast value in the target
  // precision, as conversion_steps priced it. A value already in the target format comes back
  // unchanged with no operation appended.
  if (const TensorType& type = current->tensor_type; type.format.precision != target.precision) {
    const MidValueId result =
        state.value(current->origin, TensorType{type.shape, TensorFormat{target.precision, type.format.layout}});
    operations.emplace_back(source, MidValueList{value}, MidValueList{result},
                            MidOperationKind::CastPrecision{type.format.precision, target.precision}, costs.cast);
    value = result;
    // Refetched so the layout check and the rearrange's new type read the cast result, which
    // carries the target precision.
    current = &state.get(value);
  }
  if (const TensorType& type = current->tensor_type; type.format.layout != target.layout) {
    const MidValueId result =
        state.value(current->origin, TensorType{type.shape, TensorFormat{type.format.precision, target.layout}});
    operations.emplace_back(source, MidValueList{value}, MidValueList{result},
                            MidOperationKind::Rearrange{type.format.layout, target.layout}, costs.rearrange);
    value = result;
  }
  return value;
}

// Prices the steps from the value's current type before delegating, for callers that hold no
// precomputed costs.
MidValueId ensure_format(MidValueId value, const TensorFormat& target, graph::OperationId source,
                         const CostModel& model, LoweringState& state, MidOperationList& operations) {
  return ensure_format(value, target, source, conversion_steps(state.get(value).tensor_type, target, model), state,
                       operations);
}

}  // namespace vorn_codegen::mid::detail

// vorn.mid: tensor formats, cost models and the lowering.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common.hpp"

namespace vorn_python {

namespace {

using namespace vorn_codegen::mid;
using vorn_codegen::graph::ComputeGraph;
using vorn_codegen::graph::TensorShape;
using vorn_codegen::graph::ValueId;

// A cost model written in Python: lowering calls the subclass's methods, taking the GIL for each
// call (lower itself runs without it).
class PyCostModel final : public CostModel {
 public:
  // lower calls this with the GIL released, so each method retakes it before building any Python
  // object. When the GIL is already held, as under conversion_cost, acquiring it again is allowed.
  [[nodiscard]] std::uint64_t kernel_cost(const MidKernel& kernel, std::span<const TensorType> inputs,
                                          const TensorType& output) const override {
    py::gil_scoped_acquire gil;
    // The input types arrive as a span and are copied into a tuple of TensorType records. The
    // kernel comes as its alternative's record, such as `MidKernel.Gemm`.
    return call("kernel_cost", to_py(kernel), to_tuple(inputs), to_py(output));
  }
  [[nodiscard]] std::uint64_t cast_cost(const TensorShape& shape, const Precision& from,
                                        const Precision& to) const override {
    py::gil_scoped_acquire gil;
    return call("cast_cost", to_py(shape), to_py(from), to_py(to));
  }
  [[nodiscard]] std::uint64_t rearrange_cost(const TensorShape& shape, const Precision& precision, const Layout& from,
                                             const Layout& to) const override {
    py::gil_scoped_acquire gil;
    return call("rearrange_cost", to_py(shape), to_py(precision), to_py(from), to_py(to));
  }

 private:
  // All three overrides go through this one lookup-and-convert path. They differ only in method
  // name and arguments.
  template <class... Arguments>
  std::uint64_t call(const char* name, const Arguments&... arguments) const {
    // get_override looks the name up on the Python object that owns this C++ object. It yields
    // nothing when only the C++-bound base method is found. The static_cast matches the type
    // CostModel is registered under.
    const py::function method = py::get_override(static_cast<const CostModel*>(this), name);
    // A Python subclass that leaves a method out makes lowering fail with TypeError when that
    // price is first needed. The same happens to a bare CostModel().
    if (!method) {
      throw py::type_error(std::string("the cost model does not define ") + name);
    }
    // The result is converted to an unsigned 64-bit int. A negative number, one of 2**64 or more,
    // or a value not convertible to int fails the cast and throws.
    return method(arguments...).template cast<std::uint64_t>();
  }
};

// This builds the config the Python constructor describes. The tile count goes to the C++
// constructor, and the other fields are overwritten afterwards.
LoweringConfig make_config(std::uint16_t tile_count, const std::map<ValueId, TensorFormat>& inputs,
                           const std::optional<std::vector<Precision>>& gemm_precisions) {
  LoweringConfig config(tile_count);
  // The whole inputs map replaces the constructor's. An empty dict gives an empty map.
  config.inputs = inputs;
  // When gemm_precisions is None, whatever the constructor set is kept. A given list, even an
  // empty one, replaces it.
  if (gemm_precisions) config.gemm_precisions = *gemm_precisions;
  return config;
}

}  // namespace

void bind_mid(py::module_& m) {
  m.doc() = "Format-aware lowering: tensor formats, cost models, lower and the lowered graph.";
  define_error(m, "LoweringError", ErrorSlot::Lowering);

  py::object precision = namespace_class(m, "Precision", "Element precisions: F8F143(scale), F16, F32.");
  record<Precision::F8F143, &Precision::F8F143::scale>(precision, "F8F143", {"scale"});
  record<Precision::F16>(precision, "F16", {});
  record<Precision::F32>(precision, "F32", {});
  // `bytes` is stored on the namespace class as a plain function, not a method, because no Python
  // class stands for Precision. It is called as `Precision.bytes(Precision.F16())`.
  precision.attr("bytes") = py::cpp_function([](const Precision& p) { return p.bytes(); }, py::arg("precision"));

  py::enum_<AccumulationPrecision> accumulation(m, "AccumulationPrecision");
  accumulation.value("F16", AccumulationPrecision::F16).value("F32", AccumulationPrecision::F32);
  printable(accumulation);
  py::enum_<Sharding> sharding(m, "Sharding");
  sharding.value("Replicated", Sharding::Replicated)
      .value("Rows", Sharding::Rows)
      .value("Columns", Sharding::Columns)
      .value("Heads", Sharding::Heads);
  printable(sharding);

  py::object amp = namespace_class(m, "AmpOrder", "Matrix-product element orders: Left, Right, Output.");
  record<AmpOrder::Left, &AmpOrder::Left::inner>(amp, "Left", {"inner"});
  record<AmpOrder::Right, &AmpOrder::Right::inner, &AmpOrder::Right::columns>(amp, "Right", {"inner", "columns"});
  record<AmpOrder::Output, &AmpOrder::Output::columns>(amp, "Output", {"columns"});
  // Only RowMajor gets a class here. An AmpOrder alternative reaches an ElementOrder parameter
  // through the variant caster, which tries ElementOrder's alternatives in turn, AmpOrder's own
  // caster among them.
  py::object order = namespace_class(m, "ElementOrder", "Element orders: RowMajor, or any AmpOrder.");
  record<ElementOrder::RowMajor>(order, "RowMajor", {});
  py::object storage = namespace_class(m, "Storage", "Storage: Contiguous, Interleaved(grain_bytes).");
  record<Storage::Contiguous>(storage, "Contiguous", {});
  record<Storage::Interleaved, &Storage::Interleaved::grain_bytes>(storage, "Interleaved", {"grain_bytes"});

  record<Layout, &Layout::order, &Layout::sharding, &Layout::tile_count, &Layout::storage, &Layout::alignment>(
      m, "Layout", {"order", "sharding", "tile_count", "storage", "alignment"});
  record<TensorFormat, &TensorFormat::precision, &TensorFormat::layout>(m, "TensorFormat", {"precision", "layout"});
  record<TensorType, &TensorType::shape, &TensorType::format>(m, "TensorType", {"shape", "format"});

  // The four layout helpers are bound directly. Their Sharding, AmpOrder and count arguments go
  // through the casters above.
  m.def("row_major", &row_major, py::arg("sharding"), py::arg("tile_count"));
  m.def("amp_left", &amp_left, py::arg("inner"), py::arg("tile_count"));
  m.def("amp_right", &amp_right, py::arg("inner"), py::arg("tile_count"));
  m.def("amp_output", &amp_output, py::arg("tile_count"));

  identifier<MidValueId, &MidValueId::index>(m, "MidValueId", "index");
  record<MidValue, &MidValue::id, &MidValue::tensor_type, &MidValue::origin>(m, "MidValue",
                                                                             {"id", "tensor_type", "origin"});
  record<MidInput, &MidInput::name, &MidInput::kind, &MidInput::value>(m, "MidInput", {"name", "kind", "value"});

  py::object kernel = namespace_class(m, "MidKernel", "Kernels: Gemm, Gelu, Add, FlashAttention.");
  record<MidKernel::Gemm, &MidKernel::Gemm::multiply, &MidKernel::Gemm::accumulate>(kernel, "Gemm",
                                                                                    {"multiply", "accumulate"});
  record<MidKernel::Gelu>(kernel, "Gelu", {});
  record<MidKernel::Add>(kernel, "Add", {});
  record<MidKernel::FlashAttention, &MidKernel::FlashAttention::accumulate>(kernel, "FlashAttention", {"accumulate"});

  record<MidRegion, &MidRegion::arguments, &MidRegion::operations, &MidRegion::yields, &MidRegion::estimated_cost>(
      m, "MidRegion", {"arguments", "operations", "yields", "estimated_cost"});
  // MidRepeat is defined at module level before MidOperationKind exists. The namespace then
  // receives the same class as `Repeat`.
  const auto repeat = record<MidRepeat, &MidRepeat::count, &MidRepeat::carried_inputs, &MidRepeat::invariant_inputs,
                             &MidRepeat::iterated_inputs, &MidRepeat::body>(
      m, "MidRepeat", {"count", "carried_inputs", "invariant_inputs", "iterated_inputs", "body"});
  py::object operation_kind = namespace_class(
      m, "MidOperationKind", "Lowered operation kinds: any MidKernel, CastPrecision, Rearrange, Repeat (MidRepeat).");
  // `from` is a Python keyword, so the field is named `from_`. It is built as
  // `CastPrecision(from_=..., to=...)`.
  record<MidOperationKind::CastPrecision, &MidOperationKind::CastPrecision::from, &MidOperationKind::CastPrecision::to>(
      operation_kind, "CastPrecision", {"from_", "to"});
  record<MidOperationKind::Rearrange, &MidOperationKind::Rearrange::from, &MidOperationKind::Rearrange::to>(
      operation_kind, "Rearrange", {"from_", "to"});
  operation_kind.attr("Repeat") = repeat;

  record<MidOperation, &MidOperation::source, &MidOperation::inputs, &MidOperation::results, &MidOperation::kind,
         &MidOperation::estimated_cost>(m, "MidOperation", {"source", "inputs", "results", "kind", "estimated_cost"});
  record<MidGraph, &MidGraph::inputs, &MidGraph::values, &MidGraph::operations, &MidGraph::outputs,
         &MidGraph::estimated_cost>(m, "MidGraph", {"inputs", "values", "operations", "outputs", "estimated_cost"});

  // LoweringConfig is bound by hand rather than as a record, so that make_config can supply the
  // optional arguments. Its properties are read-only.
  py::class_<LoweringConfig>(m, "LoweringConfig", "What lower takes besides the graph and the cost model.")
      .def(py::init(&make_config), py::arg("tile_count"), py::arg("inputs") = std::map<ValueId, TensorFormat>{},
           py::arg("gemm_precisions") = py::none())
      .def_property_readonly("tile_count", [](const LoweringConfig& c) { return c.tile_count; })
      .def_property_readonly("inputs", [](const LoweringConfig& c) { return to_py(c.inputs); })
      .def_property_readonly("gemm_precisions", [](const LoweringConfig& c) { return to_tuple(c.gemm_precisions); })
      .def(
          "with_input",
          [](const LoweringConfig& c, ValueId value, const TensorFormat& format) {
            // The original config is left unchanged. Calling it twice for one value keeps only the
            // second format.
            return c.with_input(value, format);
          },
          py::arg("value"), py::arg("format"), "A copy with `value`'s format set, replacing an earlier one.")
      .def(
          "__eq__", [](const LoweringConfig& a, const LoweringConfig& b) { return a == b; }, py::is_operator())
      .def("__str__", [](const LoweringConfig& c) { return to_string(c); })
      .def("__repr__", [](const LoweringConfig& c) { return to_string(c); });

  // With PyCostModel as the alias, a Python subclass's instance holds a PyCostModel, which routes
  // the three virtual calls to Python. Calling the bound methods from Python reaches the same
  // virtuals.
  py::class_<CostModel, PyCostModel>(m, "CostModel",
                                     "Subclass and define kernel_cost, cast_cost and rearrange_cost to price plans "
                                     "from Python; each returns an int in 0 .. 2**64 - 1.")
      .def(py::init<>())
      .def(
          "kernel_cost",
          [](const CostModel& model, const MidKernel& k, const std::vector<TensorType>& inputs,
             const TensorType& output) { return model.kernel_cost(k, inputs, output); },
          py::arg("kernel"), py::arg("inputs"), py::arg("output"))
      .def("cast_cost", &CostModel::cast_cost, py::arg("shape"), py::arg("from_"), py::arg("to"))
      .def("rearrange_cost", &CostModel::rearrange_cost, py::arg("shape"), py::arg("precision"), py::arg("from_"),
           py::arg("to"));
  // Registered with CostModel as its base, so a ToyCostModel is accepted wherever a model is
  // expected. Its prices never go through Python.
  py::class_<ToyCostModel, CostModel>(m, "ToyCostModel", "The library's own cost model.").def(py::init<>());

  // conversion_cost runs with the GIL held. A Python model's methods still work here, since they
  // only retake a GIL that is already theirs.
  m.def("conversion_cost", &conversion_cost, py::arg("from_"), py::arg("to"), py::arg("model"));
  m.def(
      "lower",
      [](const ComputeGraph& graph, const LoweringConfig& config, const CostModel& model) {
        // The result sits in an optional so it can be set inside the released-GIL block and read
        // after it.
        std::optional<std::expected<MidGraph, LoweringError>> lowered;
        {
          // From here until the block ends, the graph, config and model are only referenced, not
          // owned. The model reaches Python only by retaking the GIL itself.
          py::gil_scoped_release release;
          lowered.emplace(lower(graph, config, model));
        }
        // The GIL is back, so a LoweringError can be turned into its exception object and raised.
        return value_or_raise(*std::move(lowered));
      },
      py::arg("graph"), py::arg("config"), py::arg("model"),
      "Lowers `graph`; raises LoweringError. Runs without the GIL: the graph must not change meanwhile.");
}

}  // namespace vorn_python

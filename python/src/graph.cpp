// vorn.graph: building compute graphs.
#include <cstdint>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common.hpp"

namespace vorn_python {

namespace {

using namespace vorn_codegen::graph;

// The region builder as Python sees it. The C++ builder lives only while its repeat runs; a
// Python reference kept past the body call finds the scope closed instead of a dangling builder.
struct BodyScope {
  // The pointer is non-null only while call_body is running the Python body. The Close guard
  // resets it to null as the body call ends.
  RegionBuilder* builder = nullptr;

  // Every RegionBuilder method and property goes through this check. Even reading `arguments` on a
  // kept reference raises RuntimeError rather than reaching a builder that no longer exists.
  RegionBuilder& get() const {
    if (builder == nullptr) throw std::runtime_error("the region builder is used outside its repeat body");
    return *builder;
  }
};

// This works for ComputeGraph and for RegionBuilder alike, since it only needs a value_shape that
// returns an optional shape.
template <class Builder>
py::object shape_or_none(const Builder& builder, ValueId value) {
  // A value the builder holds no shape for gives None, not an error.
  const std::optional<TensorShape> shape = builder.value_shape(value);
  // to_py leaves TensorShape out of its range branch, so the shape caster applies. Extents {2, 3}
  // become the Python tuple (2, 3).
  return shape ? to_py(*shape) : py::none();
}

// This connects the C++ repeat's body callback to the Python body. It hands Python a fresh scope
// for this one call and converts what the body returns.
std::expected<std::vector<ValueId>, GraphError> call_body(const py::function& body, RegionBuilder& builder,
                                                          const RepeatArguments& arguments) {
  // The scope is held by shared_ptr, the same holder the RegionBuilder class is bound with. Python
  // may keep its reference for as long as it likes, while the C++ builder is only borrowed.
  const auto scope = std::make_shared<BodyScope>(BodyScope{&builder});
  // The guard's destructor runs on a normal return and also when the body or the cast throws. The
  // builder pointer never outlives this call either way.
  struct Close {
    BodyScope& scope;
    ~Close() { scope.builder = nullptr; }
  } close{*scope};
  // The body's Python exception leaves here as py::error_already_set. The guard clears the scope
  // on the way out.
  const py::object yields = body(scope, arguments);
  // Any sequence of ValueId is accepted, and an empty one yields nothing. A str, a non-sequence,
  // or an item that is not a ValueId fails this cast and throws.
  return yields.cast<std::vector<ValueId>>();
}

}  // namespace

void bind_graph(py::module_& m) {
  m.doc() = "Compute graphs: values, operations, value sequences and repeats, shape-checked as they are built.";
  define_error(m, "GraphError", ErrorSlot::Graph);

  // The hash is the number itself. `ValueId(7)` hashes to 7, and equal identifiers hash equally.
  // Ordering methods are added only when the C++ type supports three-way comparison.
  identifier<ValueId, &ValueId::number>(m, "ValueId", "number");
  identifier<OperationId, &OperationId::number>(m, "OperationId", "number");
  // ValueSequenceId additionally exposes the C++ `index` method unchanged.
  identifier<ValueSequenceId, &ValueSequenceId::number>(m, "ValueSequenceId", "number")
      .def("index", &ValueSequenceId::index);

  py::enum_<GraphInputKind> input_kind(m, "GraphInputKind");
  input_kind.value("Host", GraphInputKind::Host).value("Parameter", GraphInputKind::Parameter);
  // After this, str(GraphInputKind.Host) gives the C++ text form. repr keeps pybind11's own form.
  printable(input_kind);

  py::object kind =
      namespace_class(m, "OperationKind", "The kinds of operation: Gemm, Gelu, Add, FlashAttention, Repeat.");
  // A record with no fields gets a constructor taking no arguments, so these alternatives are
  // built as `OperationKind.Gemm()`.
  record<OperationKind::Gemm>(kind, "Gemm", {});
  record<OperationKind::Gelu>(kind, "Gelu", {});
  record<OperationKind::Add>(kind, "Add", {});
  record<OperationKind::FlashAttention>(kind, "FlashAttention", {});

  // Region and Repeat are module-level classes. A record whose fields include a text view, a boxed
  // value or a flat table gets properties but no Python constructor.
  record<Region, &Region::arguments, &Region::operations, &Region::yields, &Region::value_shapes>(
      m, "Region", {"arguments", "operations", "yields", "value_shapes"});
  const auto repeat =
      record<Repeat, &Repeat::count, &Repeat::carried_inputs, &Repeat::invariant_inputs, &Repeat::iterated_inputs,
             &Repeat::body>(m, "Repeat", {"count", "carried_inputs", "invariant_inputs", "iterated_inputs", "body"});
  // The same class object is also reachable as `OperationKind.Repeat`, so both names refer to a
  // single type.
  kind.attr("Repeat") = repeat;

  record<Operation, &Operation::id, &Operation::inputs, &Operation::results, &Operation::kind>(
      m, "Operation", {"id", "inputs", "results", "kind"});
  record<GraphInput, &GraphInput::name, &GraphInput::kind, &GraphInput::value, &GraphInput::shape>(
      m, "GraphInput", {"name", "kind", "value", "shape"});
  record<ValueSequence, &ValueSequence::id, &ValueSequence::name, &ValueSequence::values>(m, "ValueSequence",
                                                                                          {"id", "name", "values"});
  record<RepeatArguments, &RepeatArguments::carried, &RepeatArguments::invariants, &RepeatArguments::iterated>(
      m, "RepeatArguments", {"carried", "invariants", "iterated"});

  // The class is given no constructor. Its instances come only from call_body, which is why a
  // Python-held one can be found closed.
  py::class_<BodyScope, std::shared_ptr<BodyScope>>(
      m, "RegionBuilder", "The scope a repeat body is built in; valid during the body call only.")
      .def(
          "gemm",
          [](const BodyScope& s, ValueId left, ValueId right) { return value_or_raise(s.get().gemm(left, right)); },
          py::arg("left"), py::arg("right"))
      .def(
          "inferred_result",
          [](const BodyScope& s, const OperationKind& k, const std::vector<ValueId>& inputs) {
            return value_or_raise(s.get().inferred_result(k, inputs));
          },
          py::arg("kind"), py::arg("inputs"))
      .def(
          "operation",
          [](const BodyScope& s, const OperationKind& k, const std::vector<ValueId>& inputs,
             const std::vector<TensorShape>& result_shapes) {
            // `operation` can return several results, so their ids come back as a tuple, in the
            // order the builder returns them.
            return to_tuple(value_or_raise(s.get().operation(k, inputs, result_shapes)));
          },
          py::arg("kind"), py::arg("inputs"), py::arg("result_shapes"))
      .def_property_readonly("arguments", [](const BodyScope& s) { return to_tuple(s.get().arguments()); })
      .def_property_readonly("operations", [](const BodyScope& s) { return to_tuple(s.get().operations()); })
      .def_property_readonly("values", [](const BodyScope& s) { return to_tuple(s.get().values()); })
      .def_property_readonly("value_shapes", [](const BodyScope& s) { return to_py(s.get().value_shapes()); })
      .def(
          "value_shape", [](const BodyScope& s, ValueId value) { return shape_or_none(s.get(), value); },
          py::arg("value"));

  // A ComputeGraph is owned by its Python object. copy and deepcopy both make a full C++ copy, and
  // deepcopy ignores the memo dict.
  py::class_<ComputeGraph>(m, "ComputeGraph",
                           "A graph of tensor operations. A failed call raises GraphError and leaves the graph as it "
                           "was (a failed repeat keeps the identifiers its body took).")
      .def(py::init<>())
      .def("__copy__", [](const ComputeGraph& g) { return ComputeGraph(g); })
      .def("__deepcopy__", [](const ComputeGraph& g, const py::dict&) { return ComputeGraph(g); })
      .def(
          "__eq__", [](const ComputeGraph& a, const ComputeGraph& b) { return a == b; }, py::is_operator())
      .def("__str__", [](const ComputeGraph& g) { return to_string(g); })
      .def_property_readonly("inputs", [](const ComputeGraph& g) { return to_tuple(g.inputs()); })
      .def_property_readonly("sequences", [](const ComputeGraph& g) { return to_tuple(g.sequences()); })
      .def_property_readonly("operations", [](const ComputeGraph& g) { return to_tuple(g.operations()); })
      .def_property_readonly("outputs", [](const ComputeGraph& g) { return to_tuple(g.outputs()); })
      .def_property_readonly("values", [](const ComputeGraph& g) { return to_tuple(g.values()); })
      .def_property_readonly("value_shapes", [](const ComputeGraph& g) { return to_py(g.value_shapes()); })
      .def(
          "value_shape", [](const ComputeGraph& g, ValueId value) { return shape_or_none(g, value); }, py::arg("value"))
      .def_property_readonly("next_value", &ComputeGraph::next_value)
      .def_property_readonly("next_operation", &ComputeGraph::next_operation)
      .def_property_readonly("next_sequence", &ComputeGraph::next_sequence)
      .def(
          "host_input",
          [](ComputeGraph& g, std::string_view name, const std::vector<std::uint32_t>& dimensions) {
            // `name` is a view of the Python string's buffer and is valid only during this call.
            // `dimensions` accepts any sequence of non-negative ints below 2**32.
            return value_or_raise(g.host_input(name, dimensions));
          },
          py::arg("name"), py::arg("dimensions"))
      .def(
          "parameter",
          [](ComputeGraph& g, std::string_view name, const std::vector<std::uint32_t>& dimensions) {
            return value_or_raise(g.parameter(name, dimensions));
          },
          py::arg("name"), py::arg("dimensions"))
      .def(
          "gemm", [](ComputeGraph& g, ValueId left, ValueId right) { return value_or_raise(g.gemm(left, right)); },
          py::arg("left"), py::arg("right"))
      .def(
          "add", [](ComputeGraph& g, ValueId left, ValueId right) { return value_or_raise(g.add(left, right)); },
          py::arg("left"), py::arg("right"))
      .def(
          "flash_attention",
          [](ComputeGraph& g, ValueId query, ValueId key, ValueId value) {
            return value_or_raise(g.flash_attention(query, key, value));
          },
          py::arg("query"), py::arg("key"), py::arg("value"))
      .def(
          "inferred_result",
          [](ComputeGraph& g, const OperationKind& k, const std::vector<ValueId>& inputs) {
            return value_or_raise(g.inferred_result(k, inputs));
          },
          py::arg("kind"), py::arg("inputs"))
      .def(
          "operation",
          [](ComputeGraph& g, const OperationKind& k, const std::vector<ValueId>& inputs,
             const std::vector<TensorShape>& result_shapes) {
            return to_tuple(value_or_raise(g.operation(k, inputs, result_shapes)));
          },
          py::arg("kind"), py::arg("inputs"), py::arg("result_shapes"))
      .def(
          "set_outputs",
          [](ComputeGraph& g, const std::vector<ValueId>& outputs) { value_or_raise(g.set_outputs(outputs)); },
          py::arg("outputs"))
      .def(
          "value_sequence",
          [](ComputeGraph& g, std::string_view name, const std::vector<ValueId>& values) {
            return value_or_raise(g.value_sequence(name, values));
          },
          py::arg("name"), py::arg("values"))
      .def(
          "repeat",
          [](ComputeGraph& g, std::uint32_t count, const std::vector<ValueId>& carried,
             const std::vector<ValueId>& invariants, const std::vector<ValueSequenceId>& iterated,
             const py::function& body) {
            // Unlike emit and lower, repeat keeps the GIL throughout, because the body it runs is
            // Python code. The spans view the converted vectors, which live until this lambda
            // returns.
            return to_tuple(
                value_or_raise(g.repeat(count, std::span<const ValueId>(carried), std::span<const ValueId>(invariants),
                                        std::span<const ValueSequenceId>(iterated),
                                        [&body](RegionBuilder& builder, const RepeatArguments& arguments) {
                                          // Each body call gets its own BodyScope. A builder kept
                                          // from one repeat raises when used in another.
                                          return call_body(body, builder, arguments);
                                        })));
          },
          py::arg("count"), py::arg("carried"), py::arg("invariants"), py::arg("iterated"), py::arg("body"),
          "A counted loop. `body(builder, arguments)` builds the body once and returns the yielded values; an "
          "exception it raises fails the repeat and propagates.");
}

}  // namespace vorn_python

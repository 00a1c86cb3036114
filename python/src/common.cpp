/*
 * Turns the library's errors into Python exceptions. There is one base class `vorn.Error` and one
 * subclass per `ErrorSlot`; every instance carries a `kind` attribute naming the error's
 * alternative, plus that alternative's fields as attributes. `define_base_error` has to run before
 * any `define_error`, and each slot's `define_error` before any `error_object` for that slot,
 * because `build` calls the class stored in `error_classes`. `describe` visits the error's variant
 * with one lambda per alternative. Each lambda returns a `Described` that gathers the fields, and
 * the exception's message is the library's own text for the error.
 */
#include "common.hpp"

#include <array>
#include <string>
#include <utility>
#include <variant>

#include "vorn/support/variant.hpp"

namespace vorn_python {

namespace {

namespace graph = vorn_codegen::graph;
namespace mid = vorn_codegen::mid;

// Exception classes live as long as the interpreter; they are never released, so nothing here runs
// at exit after Python has gone.
std::array<PyObject*, 9> error_classes{};
// Set by `define_base_error`. If it is still null when `define_error` runs, `PyErr_NewException`
// bases the new class on `Exception` instead of `vorn.Error`.
PyObject* base_error = nullptr;

// The kind and payload of one error alternative.
class Described {
 public:
  // Only the pointer is kept; every caller here passes a string literal, so it outlives the
  // object.
  explicit Described(const char* kind) : kind_(kind) {}

  // Callable only on an rvalue, so calls chain on a temporary, as in
  // `Described("X").with(...).with(...)`. Each value is converted to Python at once. A repeated
  // name replaces the earlier value.
  template <class V>
  Described&& with(const char* name, const V& value) && {
    fields_[name] = to_py(value);
    return std::move(*this);
  }

  // Looks up the slot's class and calls it with the message, which becomes the exception's string.
  // Then it sets `kind` and every gathered field as attributes of the instance.
  [[nodiscard]] py::object build(ErrorSlot slot, const std::string& message) const {
    py::handle cls = error_classes[static_cast<std::size_t>(slot)];
    py::object exception = cls(message);
    exception.attr("kind") = py::str(kind_);
    for (const auto& [name, value] : fields_) exception.attr(name) = value;
    return exception;
  }

 private:
  const char* kind_;
  // A Python dict keeps insertion order, so the attributes are set in the order the `with` calls
  // made them.
  py::dict fields_;
};

// `std::visit` needs a lambda for every alternative of `error.alternative` or it does not compile,
// so a new alternative in a library error type must get a lambda here too. The unqualified
// `to_string` takes the error type's own overload, so the message matches the text the library
// prints.
template <class E, class... Describe>
py::object describe(ErrorSlot slot, const E& error, Describe... describe_alternative) {
  Described described = std::visit(vorn::support::overloaded{describe_alternative...}, error.alternative);
  return described.build(slot, to_string(error));
}

}  // namespace

// The name is fixed as `vorn.Error`, whatever the module is called. The class derives from
// `Exception` and is exposed on the module as `Error`.
void define_base_error(py::module_& module) {
  base_error =
      PyErr_NewExceptionWithDoc("vorn.Error", "The base of every error the library reports.", PyExc_Exception, nullptr);
  module.attr("Error") = py::handle(base_error);
}

// The class is named after the module, e.g. a module named `vorn.mid` with name `LoweringError`
// gives `vorn.mid.LoweringError`. Calling it again for the same slot replaces the class stored for
// that slot.
void define_error(py::module_& module, const char* name, ErrorSlot slot) {
  const std::string qualified = py::cast<std::string>(module.attr("__name__")) + "." + name;
  PyObject* cls = PyErr_NewException(qualified.c_str(), base_error, nullptr);
  // A null result means Python has already set an error; throwing carries it back into C++ and on
  // to the caller.
  if (cls == nullptr) throw py::error_already_set();
  error_classes[static_cast<std::size_t>(slot)] = cls;
  module.attr(name) = py::handle(cls);
}

py::object error_object(const graph::GraphError& error) {
  using E = graph::GraphError;
  return describe(
      ErrorSlot::Graph, error, [](const E::EmptyName&) { return Described("EmptyName"); },
      [](const E::UnknownValue& e) { return Described("UnknownValue").with("value", e.value); },
      [](const E::UnknownSequence& e) { return Described("UnknownSequence").with("sequence", e.sequence); },
      [](const E::EmptyRepeat&) { return Described("EmptyRepeat"); },
      [](const E::ShortSequence& e) {
        return Described("ShortSequence")
            .with("sequence", e.sequence)
            .with("available", e.available)
            .with("required", e.required);
      },
      [](const E::YieldArity& e) {
        return Described("YieldArity").with("expected", e.expected).with("actual", e.actual);
      },
      [](const E::InvalidShape& e) { return Described("InvalidShape").with("message", e.message); },
      [](const E::SequenceShape& e) { return Described("SequenceShape").with("entry", e.entry); },
      [](const E::YieldShape& e) { return Described("YieldShape").with("index", e.index); });
}

// The `Graph` alternative also carries the line and column in the text where the graph's error was
// found.
py::object error_object(const graph::GraphTextError& error) {
  using E = graph::GraphTextError;
  return describe(
      ErrorSlot::GraphText, error, [](const E::Syntax& e) { return Described("Syntax").with("error", e.error); },
      [](const E::Graph& e) {
        return Described("Graph").with("line", e.line).with("column", e.column).with("error", e.error);
      });
}

py::object error_object(const mid::LoweringError& error) {
  using E = mid::LoweringError;
  return describe(
      ErrorSlot::Lowering, error, [](const E::EmptyTileGroup&) { return Described("EmptyTileGroup"); },
      [](const E::MissingInputType& e) { return Described("MissingInputType").with("value", e.value); },
      [](const E::MissingShape& e) { return Described("MissingShape").with("value", e.value); },
      [](const E::NoCandidate& e) { return Described("NoCandidate").with("operation", e.operation); },
      [](const E::UnknownValue& e) { return Described("UnknownValue").with("value", e.value); },
      [](const E::MalformedOperation& e) { return Described("MalformedOperation").with("operation", e.operation); },
      [](const E::TooManyValues&) { return Described("TooManyValues"); },
      [](const E::LoopTooDeep& e) { return Described("LoopTooDeep").with("operation", e.operation); });
}

py::object error_object(const vorn_codegen::CodegenError& error) {
  using E = vorn_codegen::CodegenError;
  return describe(
      ErrorSlot::Codegen, error, [](const E::Exchange& e) { return Described("Exchange").with("error", e.error); },
      [](const E::Invalid& e) { return Described("Invalid").with("message", e.message); });
}

py::object error_object(const vorn_exchange::ExchangeError& error) {
  using E = vorn_exchange::ExchangeError;
  return describe(
      ErrorSlot::Exchange, error, [](const E::Tile& e) { return Described("Tile").with("tile", e.tile); },
      [](const E::DuplicateTile&) { return Described("DuplicateTile"); },
      [](const E::Count& e) { return Described("Count").with("count", e.count); },
      [](const E::ReceiverSet&) { return Described("ReceiverSet"); },
      [](const E::Schedule& e) { return Described("Schedule").with("message", e.message); },
      [](const E::Address& e) { return Described("Address").with("address", e.address); },
      [](const E::HostPacket&) { return Described("HostPacket"); });
}

py::object error_object(const vorn_exchange::DecodeError& error) {
  using E = vorn_exchange::DecodeError;
  return describe(
      ErrorSlot::Decode, error,
      [](const E::UnknownOpcode& e) { return Described("UnknownOpcode").with("opcode", e.opcode); },
      [](const E::StrayBits& e) { return Described("StrayBits").with("mnemonic", e.mnemonic).with("bits", e.bits); });
}

py::object error_object(const vorn_sim::SimError& error) {
  using E = vorn_sim::SimError;
  return describe(
      ErrorSlot::Sim, error,
      [](const E::TruncatedImage& e) { return Described("TruncatedImage").with("length", e.length); },
      [](const E::ImageOutOfRange& e) {
        return Described("ImageOutOfRange").with("code_address", e.code_address).with("length", e.length);
      },
      [](const E::Undecodable& e) {
        return Described("Undecodable").with("address", e.address).with("word", e.word).with("error", e.error);
      },
      [](const E::InvalidTarget& e) {
        return Described("InvalidTarget").with("address", e.address).with("target", e.target);
      },
      [](const E::UnalignedAccess& e) {
        return Described("UnalignedAccess").with("address", e.address).with("memory_address", e.memory_address);
      },
      [](const E::UninitializedLoad& e) {
        return Described("UninitializedLoad").with("address", e.address).with("memory_address", e.memory_address);
      },
      [](const E::StoreIntoCode& e) {
        return Described("StoreIntoCode").with("address", e.address).with("memory_address", e.memory_address);
      },
      [](const E::StepLimit& e) { return Described("StepLimit").with("limit", e.limit); });
}

// Not a variant, so `describe` is not used: the one kind and its three fields are built directly
// under the `Parse` slot.
py::object error_object(const vorn::support::ParseError& error) {
  return Described("ParseError")
      .with("line", error.line)
      .with("column", error.column)
      .with("message", error.message)
      .build(ErrorSlot::Parse, vorn::support::to_string(error));
}

py::object error_object(const vorn_codegen::place::PlacementError& error) {
  using E = vorn_codegen::place::PlacementError;
  return describe(
      ErrorSlot::Placement, error,
      // The lowering's violation has no Python class; it crosses as its text.
      [](const E::InvalidGraph& e) { return Described("InvalidGraph").with("violation", mid::to_string(e.violation)); },
      [](const E::Config& e) { return Described("Config").with("reason", e.reason); },
      [](const E::TileGroup& e) {
        return Described("TileGroup").with("value", e.value).with("group", e.group).with("tiles", e.tiles);
      },
      [](const E::UnrollLimit& e) {
        return Described("UnrollLimit").with("operation", e.operation).with("limit", e.limit);
      },
      [](const E::LoopTooDeep& e) { return Described("LoopTooDeep").with("operation", e.operation); },
      [](const E::Unsupported& e) {
        return Described("Unsupported").with("operation", e.operation).with("value", e.value).with("reason", e.reason);
      },
      [](const E::NoKernel& e) { return Described("NoKernel").with("tile", e.tile).with("operation", e.operation); },
      [](const E::KernelRegisters& e) {
        return Described("KernelRegisters")
            .with("tile", e.tile)
            .with("operation", e.operation)
            .with("symbol", e.symbol)
            .with("registers", e.registers);
      },
      [](const E::Symbol& e) { return Described("Symbol").with("tile", e.tile).with("name", e.name); },
      [](const E::BadRow& e) { return Described("BadRow").with("tile", e.tile).with("operation", e.operation); },
      [](const E::OutOfMemory& e) {
        return Described("OutOfMemory")
            .with("tile", e.tile)
            .with("step", e.step)
            .with("needed", e.needed)
            .with("capacity", e.capacity);
      },
      [](const E::OutOfRowSpace& e) {
        return Described("OutOfRowSpace").with("tile", e.tile).with("needed", e.needed).with("capacity", e.capacity);
      });
}

// Calling `builtins.type` with an empty tuple of bases acts like a bare class statement, so the
// class derives from `object`. Setting `__module__` makes its repr show the module's name rather
// than `builtins`. The class is also returned so the caller can attach members to it.
py::object namespace_class(py::module_& module, const char* name, const char* doc) {
  py::dict members;
  members["__doc__"] = py::str(doc);
  members["__module__"] = module.attr("__name__");
  py::object cls = py::module_::import("builtins").attr("type")(name, py::tuple(), members);
  module.attr(name) = cls;
  return cls;
}

}  // namespace vorn_python

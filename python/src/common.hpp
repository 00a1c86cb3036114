// What every binding file shares: how library values become Python objects and back, how records
// are declared, and how error values become Python exceptions.
//
// Conversions:
// - A tagged variant (Precision, OperationKind, TileStep, ...) has no Python class of its own: it
//   crosses as its alternative, whose class sits in a namespace class of the variant's name
//   (`vorn.mid.Precision.F16()`), and any alternative is accepted where the variant is expected.
// - A shape crosses as a tuple of ints; any sequence of ints is accepted.
// - Record fields and views are copied into tuples (lists), dicts (maps) and plain values through
//   to_py, which reads any range with range-for, so it does not depend on the container a record
//   uses.
// - Error values become instances of the module's exception class (see raise).
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vorn/codegen.hpp"
#include "vorn/codegen/place.hpp"
#include "vorn/sim.hpp"
#include "vorn/support/scanner.hpp"

namespace vorn_python {

namespace py = pybind11;

template <class W>
concept TaggedVariant = requires(const W& w) {
  typename W::Variant;
  w.alternative;
};

// Errors that cross as exceptions rather than as records.
template <class E>
concept ErrorValue = std::same_as<E, vorn_codegen::graph::GraphError> ||
    std::same_as<E, vorn_codegen::graph::GraphTextError> || std::same_as<E, vorn_codegen::mid::LoweringError> ||
    std::same_as<E, vorn_codegen::CodegenError> || std::same_as<E, vorn_exchange::ExchangeError> ||
    std::same_as<E, vorn_exchange::DecodeError> || std::same_as<E, vorn_sim::SimError> ||
    std::same_as<E, vorn::support::ParseError> || std::same_as<E, vorn_codegen::place::PlacementError>;

// The exception instance (not raised) for an error value: message = its text form, `kind` = the
// alternative's name, the payload's fields as attributes.
py::object error_object(const vorn_codegen::graph::GraphError& error);
py::object error_object(const vorn_codegen::graph::GraphTextError& error);
py::object error_object(const vorn_codegen::mid::LoweringError& error);
py::object error_object(const vorn_codegen::CodegenError& error);
py::object error_object(const vorn_exchange::ExchangeError& error);
py::object error_object(const vorn_exchange::DecodeError& error);
py::object error_object(const vorn_sim::SimError& error);
py::object error_object(const vorn::support::ParseError& error);
py::object error_object(const vorn_codegen::place::PlacementError& error);

// Creates `module.name` as a subclass of vorn.Error and remembers it for error_object. The error
// type is named by a value of it only to pick the slot.
enum class ErrorSlot : std::uint8_t { Graph, GraphText, Lowering, Codegen, Exchange, Decode, Sim, Parse, Placement };
void define_error(py::module_& module, const char* name, ErrorSlot slot);
void define_base_error(py::module_& module);

template <ErrorValue E>
[[noreturn]] void raise(const E& error) {
  const py::object exception = error_object(error);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

template <class T, ErrorValue E>
T value_or_raise(std::expected<T, E>&& result) {
  if (!result) raise(result.error());
  if constexpr (!std::is_void_v<T>) return *std::move(result);
}

template <class T>
struct is_box : std::false_type {};
template <class T>
struct is_box<vorn::support::Box<T>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
concept PairLike = requires(const T& p) {
  p.first;
  p.second;
};

template <class X>
py::object to_py(const X& x);

template <std::ranges::range R>
py::tuple to_tuple(const R& range) {
  py::list items;
  for (const auto& item : range) items.append(to_py(item));
  return py::tuple(items);
}

template <class X>
py::object to_py(const X& x) {
  if constexpr (std::is_convertible_v<const X&, std::string_view>) {
    const std::string_view text = x;
    return py::str(text.data(), text.size());
  } else if constexpr (ErrorValue<X>) {
    return error_object(x);
  } else if constexpr (is_box<X>::value) {
    return to_py(*x);
  } else if constexpr (is_optional<X>::value) {
    return x ? to_py(*x) : py::none();
  } else if constexpr (std::ranges::range<X> && !std::same_as<X, vorn_codegen::graph::TensorShape>) {
    if constexpr (PairLike<std::ranges::range_value_t<X>>) {
      py::dict map;
      for (const auto& [key, value] : x) map[to_py(key)] = to_py(value);
      return map;
    } else {
      return to_tuple(x);
    }
  } else {
    return py::cast(x, py::return_value_policy::copy);
  }
}

template <class M>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
  using type = T;
};
template <auto Member>
using member_t = typename member_of<decltype(Member)>::type;

template <class T>
struct is_flat : std::false_type {};
template <class K>
struct is_flat<vorn_codegen::graph::FlatSet<K>> : std::true_type {};
template <>
struct is_flat<vorn_codegen::graph::ShapeMap> : std::true_type {};

// A value that Python does not build: a view of text it does not own, a boxed body, a graph's
// value table.
template <class T>
inline constexpr bool constructible_member =
    !std::same_as<T, std::string_view> && !is_box<T>::value && !is_flat<T>::value;

// A type with a text form, found by argument-dependent lookup (an alternative finds its variant's).
template <class T>
concept Printable = requires(const T& value) {
  to_string(value);
};

namespace detail {

template <class T, auto... Members, std::size_t... I>
void define_fields(py::class_<T>& cls, const std::array<const char*, sizeof...(Members)>& names,
                   std::index_sequence<I...>) {
  (cls.def_property_readonly(names[I], [](const T& self) { return to_py(self.*Members); }), ...);
  if constexpr ((constructible_member<member_t<Members>> && ...)) {
    const auto make = [](const member_t<Members>&... fields) { return T{fields...}; };
    if constexpr (std::is_default_constructible_v<T> && sizeof...(Members) > 0) {
      // Every field may be left out for its default, as in a C++ designated initializer.
      const T defaults{};
      cls.def(py::init(make), py::arg_v(names[I], to_py(defaults.*Members))...);
    } else if constexpr (sizeof...(Members) > 0) {
      cls.def(py::init(make), py::arg(names[I])...);
    } else {
      cls.def(py::init(make));
    }
  }
}

}  // namespace detail

// A plain record or variant alternative as an immutable Python value: one read-only property per
// listed field (named as given, `from_` where the field is a Python keyword), a constructor taking
// them by keyword (with defaults when the record has them), ==, and str() as its text form.
// The fields are listed in declaration order; `_fields` and `__match_args__` hold their names.
template <class T, auto... Members>
py::class_<T> record(py::handle scope, const char* name, const std::array<const char*, sizeof...(Members)>& names) {
  py::class_<T> cls(scope, name);
  detail::define_fields<T, Members...>(cls, names, std::make_index_sequence<sizeof...(Members)>{});
  if constexpr (std::equality_comparable<T>) {
    cls.def(
        "__eq__", [](const T& a, const T& b) { return a == b; }, py::is_operator());
  }
  if constexpr (Printable<T>) {
    cls.def("__str__", [](const T& self) { return to_string(self); });
    cls.def("__repr__", [](const T& self) { return to_string(self); });
  }
  py::tuple field_names(sizeof...(Members));
  for (std::size_t i = 0; i < names.size(); ++i) field_names[i] = py::str(names[i]);
  cls.attr("_fields") = field_names;
  cls.attr("__match_args__") = field_names;
  return cls;
}

// A namespace class that holds a variant's alternatives: `Precision.F16`.
py::object namespace_class(py::module_& module, const char* name, const char* doc);

// An identifier class: built from its number, compared (ordered when the identifier is),
// hashable, printed as `ValueId(7)`.
template <class Id, auto Number>
py::class_<Id> identifier(py::module_& module, const char* name, const char* number_name) {
  py::class_<Id> cls(module, name);
  cls.def(py::init<std::uint32_t>(), py::arg(number_name))
      .def_property_readonly(number_name, [](Id self) { return (self.*Number)(); })
      .def(
          "__eq__", [](Id a, Id b) { return a == b; }, py::is_operator())
      .def("__hash__", [](Id self) { return (self.*Number)(); })
      .def("__str__", [](Id self) { return to_string(self); })
      .def("__repr__", [](Id self) { return to_string(self); });
  if constexpr (std::three_way_comparable<Id>) {
    cls.def(
        "__lt__", [](Id a, Id b) { return a < b; }, py::is_operator());
    cls.def(
        "__le__", [](Id a, Id b) { return a <= b; }, py::is_operator());
  }
  return cls;
}

// A text form for an enumeration's value, as its C++ to_string writes it.
template <class E>
py::enum_<E>& printable(py::enum_<E>& cls) {
  // Replaces pybind11's own __str__ (`GraphInputKind.Host`) rather than adding an overload to it.
  cls.attr("__str__") = py::cpp_function([](E self) { return to_string(self); }, py::is_method(cls));
  return cls;
}

void bind_graph(py::module_& module);
void bind_mid(py::module_& module);
void bind_emit(py::module_& module);
void bind_exchange(py::module_& module);
void bind_sim(py::module_& module);
void bind_place(py::module_& module);
void bind_text(py::module_& graph, py::module_& mid, py::module_& emit, py::module_& exchange);
void bind_analysis(py::module_& graph, py::module_& mid);

}  // namespace vorn_python

namespace pybind11::detail {

// A tagged variant crosses as its alternative.
template <class W>
struct type_caster<W, std::enable_if_t<vorn_python::TaggedVariant<W> && !vorn_python::ErrorValue<W>>> {
  using Variant = typename W::Variant;
  std::optional<W> value;

  static constexpr auto name = const_name("object");
  template <class U>
  using cast_op_type = movable_cast_op_type<U>;
  operator W*() { return &*value; }
  operator W&() { return *value; }
  operator W&&() && { return std::move(*value); }

  bool load(handle source, bool /*convert*/) {
    return load_any(source, std::make_index_sequence<std::variant_size_v<Variant>>{});
  }

  static handle cast(const W& source, return_value_policy /*policy*/, handle /*parent*/) {
    return std::visit([](const auto& alternative) { return vorn_python::to_py(alternative).release(); },
                      source.alternative);
  }

 private:
  template <std::size_t... I>
  bool load_any(handle source, std::index_sequence<I...>) {
    return (load_one<std::variant_alternative_t<I, Variant>>(source) || ...);
  }

  template <class T>
  bool load_one(handle source) {
    make_caster<T> caster;
    if (!caster.load(source, false)) return false;
    value.emplace(W{cast_op<T&&>(std::move(caster))});
    return true;
  }
};

// A shape crosses as a tuple of extents.
template <>
struct type_caster<vorn_codegen::graph::TensorShape> {
  PYBIND11_TYPE_CASTER(vorn_codegen::graph::TensorShape, const_name("tuple[int, ...]"));

  bool load(handle source, bool convert) {
    make_caster<std::vector<std::uint32_t>> extents;
    if (!extents.load(source, convert)) return false;
    const auto& list = cast_op<const std::vector<std::uint32_t>&>(extents);
    value = vorn_codegen::graph::TensorShape{std::span<const std::uint32_t>(list)};
    return true;
  }

  static handle cast(const vorn_codegen::graph::TensorShape& shape, return_value_policy, handle) {
    pybind11::tuple extents(shape.rank());
    std::size_t i = 0;
    for (const std::uint32_t extent : shape.dimensions) extents[i++] = pybind11::int_(extent);
    return extents.release();
  }
};

}  // namespace pybind11::detail

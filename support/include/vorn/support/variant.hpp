// The one pattern behind every tagged variant type of the library.
//
// A tagged variant type is a struct that nests one struct per alternative (named as the
// alternative, payload as named fields), holds them in the public member
//
//     std::variant<Alternatives...> alternative;
//
// in declaration order, converts implicitly from any alternative, and defaults == and <=>.
// std::variant orders by alternative position first and then by value, and a defaulted <=>
// compares fields in declaration order, so the total order of every such type follows from its
// declaration and is never written by hand.
//
// A struct with a std::vector, std::optional or std::map member names the result of its defaulted
// <=> (std::strong_ordering) rather than `auto`: libc++ 16 has no <=> for those containers, and a
// named result lets the default fall back to their < and ==, which give the same order.
//
// Callers inspect a value with the standard tools on that member:
//
//     if (auto* unknown = std::get_if<GraphError::UnknownValue>(&error.alternative)) ...
//     std::holds_alternative<TileStep::Exchange>(step.alternative)
//     std::visit(overloaded{...}, kind.alternative)
#pragma once

#include <concepts>
#include <type_traits>
#include <variant>

namespace vorn::support {

template <class T, class Variant>
struct is_alternative_of : std::false_type {};

template <class T, class... Alternatives>
struct is_alternative_of<T, std::variant<Alternatives...>>
    : std::bool_constant<(std::same_as<T, Alternatives> || ...)> {};

// True when T (after removing references and cv) is exactly one of Variant's alternatives; used
// to constrain the converting constructor so that it never competes with copy and move.
template <class T, class Variant>
concept alternative_of = is_alternative_of<std::remove_cvref_t<T>, Variant>::value;

// The usual overload set for std::visit.
template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};
// clang before 17 does not deduce an aggregate's template arguments on its own.
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

}  // namespace vorn::support

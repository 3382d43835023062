#pragma once

// How a type declares its JSON shape (a record, a tagged union, a string enumeration or a
// wrapped member) and the name lookups that read those declarations. The rules that turn a
// shape into JSON, and what every shape means on the wire, are in protocol/coding.hpp; this
// half needs no JSON library, so headers that only declare shapes stay light.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/bytes.hpp"
#include "core/result.hpp"

namespace tapdeck {

// Encoding and decoding, defined in protocol/coding.hpp. A message type whose header declares
// only its shape names these for its own type with `extern template`, and one source file of its
// folder instantiates them, so that the JSON library is compiled once per type rather than in
// every file that sends or reads a message.
template <class T>
Result<std::string> encode(const T& value);
template <class T>
Result<T> decode(std::string_view text);
template <class T>
Result<T> decode(ByteView bytes);

// Specialise with `static constexpr auto shape = record<T>(...) | taggedUnion(...) |
// enumeration<T>(...) | wrapper<T>(...)`.
template <class T>
struct Coding;

// ---- declaring shapes

template <class Owner, class Member>
struct Field {
  std::string_view name;
  Member Owner::*member;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view name, Member Owner::*member) {
  return {name, member};
}

template <class T, class... Fields>
struct RecordShape {
  std::tuple<Fields...> fields;
};

template <class T, class... Owners, class... Members>
constexpr RecordShape<T, Field<Owners, Members>...> record(Field<Owners, Members>... fields) {
  static_assert((std::is_base_of_v<Owners, T> && ...), "a field belongs to another type");
  return {{fields...}};
}

template <class Case, class... Fields>
struct CaseShape {
  using CaseType = Case;
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class Case, class... Owners, class... Members>
constexpr CaseShape<Case, Field<Owners, Members>...> unionCase(std::string_view name,
                                                               Field<Owners, Members>... fields) {
  static_assert((std::is_base_of_v<Owners, Case> && ...), "a field belongs to another case");
  return {name, {fields...}};
}

template <class U, class Variant, class... Cases>
struct UnionShape {
  Variant U::*value;
  std::tuple<Cases...> cases;
};

template <class U, class Variant, class... Cases>
constexpr UnionShape<U, Variant, Cases...> taggedUnion(Variant U::*value, Cases... cases) {
  static_assert(std::variant_size_v<Variant> == sizeof...(Cases),
                "declare one case per variant alternative");
  static_assert(
      []<std::size_t... I>(std::index_sequence<I...>) {
        return (std::is_same_v<std::variant_alternative_t<I, Variant>,
                               typename std::tuple_element_t<I, std::tuple<Cases...>>::CaseType> &&
                ...);
      }(std::make_index_sequence<sizeof...(Cases)>{}),
      "declare the cases in the order of the variant's alternatives");
  return {value, {cases...}};
}

template <class E>
struct EnumCase {
  E value;
  std::string_view rawValue;
};

template <class E, std::size_t N>
struct EnumShape {
  std::array<EnumCase<E>, N> cases;
};

template <class E, std::size_t N>
constexpr EnumShape<E, N> enumeration(const EnumCase<E> (&cases)[N]) {
  EnumShape<E, N> shape{};
  for (std::size_t i = 0; i < N; ++i) shape.cases[i] = cases[i];
  return shape;
}

template <class T, class Member>
struct WrapperShape {
  Member T::*member;
};

template <class T, class Member>
constexpr WrapperShape<T, Member> wrapper(Member T::*member) {
  return {member};
}

namespace coding_detail {

template <class T>
concept HasCoding = requires {
  Coding<T>::shape;
};

template <class U, class Variant, class... Cases>
constexpr std::array<std::string_view, sizeof...(Cases)> caseNames(
    const UnionShape<U, Variant, Cases...>& shape) {
  return std::apply(
      [](const auto&... c) { return std::array<std::string_view, sizeof...(Cases)>{c.name...}; },
      shape.cases);
}

}  // namespace coding_detail

// ---- names

// The case name of a tagged union's current value ("move", "ping", ...).
template <class U>
requires coding_detail::HasCoding<U> std::string_view caseName(const U& value) {
  static constexpr auto names = coding_detail::caseNames(Coding<U>::shape);
  const std::size_t index = (value.*(Coding<U>::shape.value)).index();
  return index < names.size() ? names[index] : std::string_view();
}

// The raw value of an enumeration case; empty for a value outside the declared cases.
template <class E>
requires(coding_detail::HasCoding<E>&& std::is_enum_v<E>) std::string_view rawValue(E value) {
  for (const auto& c : Coding<E>::shape.cases) {
    if (c.value == value) return c.rawValue;
  }
  return {};
}

// The enumeration case with this raw value (case-sensitive).
template <class E>
requires(coding_detail::HasCoding<E>&& std::is_enum_v<E>) std::optional<E> enumFromRawValue(
    std::string_view text) {
  for (const auto& c : Coding<E>::shape.cases) {
    if (c.rawValue == text) return c.value;
  }
  return std::nullopt;
}

}  // namespace tapdeck

#pragma once

// The one set of JSON coding rules for every structured message, and the generic code that
// applies them. No message type has hand-written coding: a type declares its shape once by
// specialising Coding<T>, and encode()/decode() read and write it from that declaration. The
// declaring half (Coding<T>, record, taggedUnion, enumeration, wrapper, and the name lookups
// caseName, rawValue, enumFromRawValue) is protocol/coding_shape.hpp, which needs no JSON
// library; a header that only declares shapes includes that one.
//
//   struct PairedPhone { std::string id; std::string name; Date pairedAt; };
//   template <> struct Coding<PairedPhone> {
//     static constexpr auto shape =
//         record<PairedPhone>(field("id", &PairedPhone::id), field("name", &PairedPhone::name),
//                             field("pairedAt", &PairedPhone::pairedAt));  // Date: protocol/date
//   };
//
//   enum class Mode { resume, pair };
//   template <> struct Coding<Mode> {
//     static constexpr auto shape =
//         enumeration<Mode>({{Mode::resume, "resume"}, {Mode::pair, "pair"}});
//   };
//
//   struct Message {  // a tagged union: one struct per case, variant alternatives in case order
//     struct Hello { PairedPhone phone; };
//     struct Bye {};
//     std::variant<Hello, Bye> value;
//   };
//   template <> struct Coding<Message> {
//     static constexpr auto shape = taggedUnion(
//         &Message::value,
//         unionCase<Message::Hello>("hello", field("_0", &Message::Hello::phone)),  // unlabelled
//         unionCase<Message::Bye>("bye"));                                         // {"bye":{}}
//   };
//
//   Result<std::string> text = encode(message);                   // fails without output
//   Result<Message> back = decode<Message>(text.value());         // or from a ByteView
//   Result<std::vector<PairedPhone>> list = decode<std::vector<PairedPhone>>(bytes);
//
// Case structs nested in their union take no default member initialisers (the union is still
// incomplete where the variant needs them); decoding value-initialises every case before reading.
// A type that is coded as one of its members (an option set as its raw integer) declares
// `wrapper<T>(&T::rawValue)`.
//
// Values: bool (true/false only); any integer type (an integral JSON number within the type's
// range; 3.0 reads as 3, since it is integral, while 3.5 fails; a number with fraction or
// exponent only up to 2^53 in magnitude, where a double still holds every integer); double (any
// JSON number; non-finite values fail the encoding; whole values within 2^53 are written without a
// fraction); std::string (valid UTF-8, else the encoding fails); Bytes (strict padded Base64);
// std::optional (left out when absent; a missing or null member reads as absent);
// std::vector<T> (array; std::vector<uint8_t> is Bytes, not an array); std::map<integer, T>
// (object whose member names are decimal integer text; a name that is not, or two names for the
// same key, fail the whole dictionary).
//
// Reading ignores members a type does not define. Records are written compact, members in
// declared order. A tagged union is an object in which, after setting aside the members that are
// not case names, exactly one case member remains (else DecodingError::invalidNumberOfKeys); its
// value must be an object even for a case without payload.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base64.hpp"
#include "core/result.hpp"
#include "protocol/coding_error.hpp"
#include "protocol/coding_shape.hpp"

namespace tapdeck {

// ---- the generic coder

namespace coding_detail {

using OutJson = nlohmann::ordered_json;  // keeps members in the order they are written

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsArray : std::false_type {};
template <class T, class A>
struct IsArray<std::vector<T, A>> : std::bool_constant<!std::is_same_v<T, std::uint8_t>> {};

template <class T>
struct IsIntegerMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsIntegerMap<std::map<K, V, C, A>>
    : std::bool_constant<std::is_integral_v<K> && !std::is_same_v<K, bool>> {};

template <class T>
inline constexpr bool alwaysFalse = false;

// Non-template pieces (coding.cpp).
std::error_code writeDouble(double value, OutJson& out);
Result<std::string> dumpCompact(const OutJson& json);
nlohmann::json parseText(std::string_view text);

// Calls f(std::integral_constant<size_t, I>) for the runtime index i < N; `otherwise` if none.
template <std::size_t N, class F>
std::error_code withIndex(std::size_t i, std::error_code otherwise, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::error_code result = otherwise;
    (void)((i == I ? (result = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    return result;
  }
  (std::make_index_sequence<N>{});
}

template <class I, class J>
std::error_code readInteger(const J& j, I& out) {
  using Limits = std::numeric_limits<I>;
  switch (j.type()) {
    case nlohmann::json::value_t::number_unsigned: {
      const auto v = *j.template get_ptr<const typename J::number_unsigned_t*>();
      if (v > static_cast<std::uint64_t>(Limits::max())) return DecodingError::numberOutOfRange;
      out = static_cast<I>(v);
      return {};
    }
    case nlohmann::json::value_t::number_integer: {
      const auto v = *j.template get_ptr<const typename J::number_integer_t*>();
      if (v < 0 && !Limits::is_signed) return DecodingError::numberOutOfRange;
      if (Limits::is_signed && (v < static_cast<std::int64_t>(Limits::min()) ||
                                v > static_cast<std::int64_t>(Limits::max()))) {
        return DecodingError::numberOutOfRange;
      }
      out = static_cast<I>(v);
      return {};
    }
    case nlohmann::json::value_t::number_float: {
      // A whole number written with a fraction or exponent (3.0, 1e2) is still integral. The
      // parser also lands here with integer text too long for 64 bits, rounded; so beyond 2^53,
      // where a double no longer tells neighbouring integers apart, nothing is accepted.
      const double v = *j.template get_ptr<const typename J::number_float_t*>();
      const double exact = std::ldexp(1.0, 53);
      const double upper = std::min(exact, std::ldexp(1.0, Limits::digits) - 1.0);
      const double lower = Limits::is_signed ? -upper : 0.0;
      if (!(v >= lower && v <= upper) || std::trunc(v) != v) return DecodingError::numberOutOfRange;
      out = static_cast<I>(v);
      return {};
    }
    default:
      return DecodingError::typeMismatch;
  }
}

template <class K>
bool parseIntegerKey(const std::string& text, K& key) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, key);
  return !text.empty() && error == std::errc() && stop == end;
}

template <class J, class T>
std::error_code read(const J& j, T& out);
template <class T>
std::error_code write(const T& value, OutJson& out);

template <class J, class T, class Owner, class Member>
std::error_code readField(const J& object, T& out, const Field<Owner, Member>& field) {
  const auto it = object.find(field.name);
  Member& target = out.*(field.member);
  if constexpr (IsOptional<Member>::value) {
    if (it == object.end() || it->is_null()) {
      target.reset();
      return {};
    }
    return read(*it, target.emplace());
  } else {
    if (it == object.end()) return DecodingError::missingMember;
    if (it->is_null()) return DecodingError::nullMember;
    return read(*it, target);
  }
}

template <class J, class T, class... Fields>
std::error_code readFields(const J& object, T& out, const std::tuple<Fields...>& fields) {
  std::error_code error;
  std::apply([&](const auto&... f) { (void)((error = readField(object, out, f)) || ...); }, fields);
  return error;
}

template <class T, class Owner, class Member>
std::error_code writeField(const T& value, OutJson& object, const Field<Owner, Member>& field) {
  const Member& source = value.*(field.member);
  if constexpr (IsOptional<Member>::value) {
    if (!source) return {};  // absent values are left out, never written as null
    return write(*source, object[std::string(field.name)]);
  } else {
    return write(source, object[std::string(field.name)]);
  }
}

template <class T, class... Fields>
std::error_code writeFields(const T& value, OutJson& object, const std::tuple<Fields...>& fields) {
  object = OutJson::object();
  std::error_code error;
  std::apply([&](const auto&... f) { (void)((error = writeField(value, object, f)) || ...); },
             fields);
  return error;
}

// Records.
template <class J, class T, class... Fields>
std::error_code readShape(const J& j, T& out, const RecordShape<T, Fields...>& shape) {
  if (!j.is_object()) return DecodingError::typeMismatch;
  return readFields(j, out, shape.fields);
}

template <class T, class... Fields>
std::error_code writeShape(const T& value, OutJson& out, const RecordShape<T, Fields...>& shape) {
  return writeFields(value, out, shape.fields);
}

// Tagged unions.
template <class J, class U, class Variant, class... Cases>
std::error_code readShape(const J& j, U& out, const UnionShape<U, Variant, Cases...>& shape) {
  static constexpr auto names = caseNames(Coding<U>::shape);
  if (!j.is_object()) return DecodingError::typeMismatch;
  std::size_t found = 0;
  std::size_t count = 0;
  const J* payload = nullptr;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) {
        found = i;
        payload = &it.value();
        ++count;
        break;
      }
    }
  }
  if (count != 1) return DecodingError::invalidNumberOfKeys;
  if (!payload->is_object()) return DecodingError::typeMismatch;
  return withIndex<sizeof...(Cases)>(found, DecodingError::typeMismatch, [&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    auto& value = (out.*(shape.value)).template emplace<I>();
    return readFields(*payload, value, std::get<I>(shape.cases).fields);
  });
}

template <class U, class Variant, class... Cases>
std::error_code writeShape(const U& value, OutJson& out,
                           const UnionShape<U, Variant, Cases...>& shape) {
  const Variant& variant = value.*(shape.value);
  return withIndex<sizeof...(Cases)>(variant.index(), EncodingError::invalidValue, [&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    const auto& caseShape = std::get<I>(shape.cases);
    out = OutJson::object();
    return writeFields(std::get<I>(variant), out[std::string(caseShape.name)], caseShape.fields);
  });
}

// String-valued enumerations.
template <class J, class E, std::size_t N>
std::error_code readShape(const J& j, E& out, const EnumShape<E, N>& shape) {
  if (!j.is_string()) return DecodingError::typeMismatch;
  const auto& text = *j.template get_ptr<const typename J::string_t*>();
  for (const auto& c : shape.cases) {
    if (c.rawValue == text) {
      out = c.value;
      return {};
    }
  }
  return DecodingError::unknownEnumValue;
}

template <class E, std::size_t N>
std::error_code writeShape(const E& value, OutJson& out, const EnumShape<E, N>& shape) {
  for (const auto& c : shape.cases) {
    if (c.value == value) {
      out = std::string(c.rawValue);
      return {};
    }
  }
  return EncodingError::invalidValue;
}

// Types coded as one of their members.
template <class J, class T, class Member>
std::error_code readShape(const J& j, T& out, const WrapperShape<T, Member>& shape) {
  return read(j, out.*(shape.member));
}

template <class T, class Member>
std::error_code writeShape(const T& value, OutJson& out, const WrapperShape<T, Member>& shape) {
  return write(value.*(shape.member), out);
}

template <class J, class T>
std::error_code read(const J& j, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return DecodingError::typeMismatch;
    out = *j.template get_ptr<const typename J::boolean_t*>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return readInteger(j, out);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!j.is_number()) return DecodingError::typeMismatch;
    out = j.template get<double>();  // the parser has already refused non-finite numbers
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return DecodingError::typeMismatch;
    out = *j.template get_ptr<const typename J::string_t*>();
    return {};
  } else if constexpr (std::is_same_v<T, Bytes>) {
    if (!j.is_string()) return DecodingError::typeMismatch;
    auto bytes = base64Decode(*j.template get_ptr<const typename J::string_t*>());
    if (!bytes) return DecodingError::invalidBase64;
    out = std::move(*bytes);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    return read(j, out.emplace());
  } else if constexpr (IsArray<T>::value) {
    if (!j.is_array()) return DecodingError::typeMismatch;
    out.clear();
    out.resize(j.size());
    std::size_t i = 0;
    for (const auto& element : j) {
      if (auto error = read(element, out[i++])) return error;
    }
    return {};
  } else if constexpr (IsIntegerMap<T>::value) {
    if (!j.is_object()) return DecodingError::typeMismatch;
    out.clear();
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename T::key_type key{};
      if (!parseIntegerKey(it.key(), key)) return DecodingError::invalidDictionaryKey;
      const auto [slot, inserted] = out.try_emplace(key);
      if (!inserted) return DecodingError::invalidDictionaryKey;  // "7" and "07"
      if (auto error = read(it.value(), slot->second)) return error;
    }
    return {};
  } else if constexpr (HasCoding<T>) {
    return readShape(j, out, Coding<T>::shape);
  } else {
    static_assert(alwaysFalse<T>, "no JSON coding for this type: specialise Coding<T>");
    return {};
  }
}

template <class T>
std::error_code write(const T& value, OutJson& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out = value;
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      out = static_cast<std::int64_t>(value);
    } else {
      out = static_cast<std::uint64_t>(value);
    }
    return {};
  } else if constexpr (std::is_same_v<T, double>) {
    return writeDouble(value, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = value;  // UTF-8 is checked when the text is produced
    return {};
  } else if constexpr (std::is_same_v<T, Bytes>) {
    out = base64Encode(value);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (!value) {
      out = nullptr;
      return {};
    }
    return write(*value, out);
  } else if constexpr (IsArray<T>::value) {
    out = OutJson::array();
    auto& elements = out.template get_ref<OutJson::array_t&>();
    elements.resize(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto error = write(value[i], elements[i])) return error;
    }
    return {};
  } else if constexpr (IsIntegerMap<T>::value) {
    out = OutJson::object();
    for (const auto& [key, element] : value) {
      if (auto error = write(element, out[std::to_string(key)])) return error;
    }
    return {};
  } else if constexpr (HasCoding<T>) {
    return writeShape(value, out, Coding<T>::shape);
  } else {
    static_assert(alwaysFalse<T>, "no JSON coding for this type: specialise Coding<T>");
    return {};
  }
}

}  // namespace coding_detail

// ---- encoding and decoding

// The value as a JSON document (members in declared order), or why it has none.
template <class T>
Result<nlohmann::ordered_json> encodeToJson(const T& value) {
  nlohmann::ordered_json json;
  if (auto error = coding_detail::write(value, json)) return error;
  return json;
}

// The value's compact JSON text, or why it has none; a failure produces no text at all.
template <class T>
Result<std::string> encode(const T& value) {
  auto json = encodeToJson(value);
  if (!json) return json.error();
  return coding_detail::dumpCompact(*json);
}

// Reads an already-parsed document (nlohmann::json or nlohmann::ordered_json).
template <class T, class J>
Result<T> decodeJson(const J& json) {
  T value{};
  if (auto error = coding_detail::read(json, value)) return error;
  return value;
}

// Deepest nesting of arrays and objects decode() reads; deeper texts fail as invalidJson
// without being parsed. Every message of the protocol nests a few levels at most.
inline constexpr std::size_t maxNestingDepth = 32;

// Reads one complete JSON text; there is no partial result.
template <class T>
Result<T> decode(std::string_view text) {
  const nlohmann::json json = coding_detail::parseText(text);
  if (json.is_discarded()) return DecodingError::invalidJson;
  return decodeJson<T>(json);
}

template <class T>
Result<T> decode(ByteView bytes) {
  return decode<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tapdeck

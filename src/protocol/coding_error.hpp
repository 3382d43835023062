#pragma once

#include <system_error>

namespace tapdeck {

// Why a JSON text did not read as the expected type. The descriptions are fixed texts: they
// never quote member values, so a failed message cannot leak its content into a log.
enum class DecodingError {
  invalidJson = 1,       // not one complete JSON text
  typeMismatch,          // a JSON value of the wrong type (a string where a number belongs, ...)
  missingMember,         // a required member is absent
  nullMember,            // a required member is null
  numberOutOfRange,      // not integral where an integer belongs, or outside the type's range
  unknownEnumValue,      // a string that is no raw value of its enumeration
  invalidBase64,         // a byte string that is not strict padded Base64
  invalidDictionaryKey,  // a member name of an integer-keyed dictionary that is no integer text
  invalidNumberOfKeys,   // a tagged union without exactly one case member
};

// Why a value has no JSON form. Encoding then yields no output at all.
enum class EncodingError {
  nonFiniteNumber = 1,  // NaN or an infinity
  invalidText,          // a string that is not valid UTF-8
  invalidValue,         // an enumeration value outside its declared cases
};

const std::error_category& decodingErrorCategory();
const std::error_category& encodingErrorCategory();

inline std::error_code make_error_code(DecodingError error) {
  return {static_cast<int>(error), decodingErrorCategory()};
}
inline std::error_code make_error_code(EncodingError error) {
  return {static_cast<int>(error), encodingErrorCategory()};
}

}  // namespace tapdeck

template <>
struct std::is_error_code_enum<tapdeck::DecodingError> : std::true_type {};
template <>
struct std::is_error_code_enum<tapdeck::EncodingError> : std::true_type {};

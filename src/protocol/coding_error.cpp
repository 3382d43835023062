/*
 * Turns the numeric values of the two coding error enums into readable text through the standard
 * error_code machinery. Each enum has its own category class, and an accessor hands out that
 * class's single instance. The make_error_code overloads pair an enum value with that instance,
 * and error_code::message() later passes the number back to the category's message().
 */
#include "protocol/coding_error.hpp"

#include <string>

namespace tapdeck {
namespace {

class DecodingErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "decoding"; }
  std::string message(int value) const override {
    // There is no default label: an error_code can carry any int, so a number outside the enum,
    // such as 0 or 10, leaves the switch and gets the fallback text below.
    switch (static_cast<DecodingError>(value)) {
      case DecodingError::invalidJson:
        return "The data is not a valid JSON text.";
      case DecodingError::typeMismatch:
        return "A value has the wrong JSON type.";
      case DecodingError::missingMember:
        return "A required member is missing.";
      case DecodingError::nullMember:
        return "A required member is null.";
      case DecodingError::numberOutOfRange:
        return "A number is not integral or is out of range for its type.";
      case DecodingError::unknownEnumValue:
        return "A string is not a raw value of its enumeration.";
      case DecodingError::invalidBase64:
        return "A byte string is not valid Base64.";
      case DecodingError::invalidDictionaryKey:
        return "A dictionary key is not distinct decimal integer text.";
      case DecodingError::invalidNumberOfKeys:
        return "Invalid number of keys found, expected one.";
    }
    return "Unknown decoding error.";
  }
};

class EncodingErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "encoding"; }
  std::string message(int value) const override {
    switch (static_cast<EncodingError>(value)) {
      case EncodingError::nonFiniteNumber:
        return "A number is not finite.";
      case EncodingError::invalidText:
        return "A string is not valid UTF-8.";
      case EncodingError::invalidValue:
        return "An enumeration value is outside its cases.";
    }
    return "Unknown encoding error.";
  }
};

}  // namespace

const std::error_category& decodingErrorCategory() {
  // Error categories compare by address, so every caller must get this same object; the local
  // static is built on first use, even when that happens during another file's static
  // initialisation.
  static const DecodingErrorCategory category;
  return category;
}

const std::error_category& encodingErrorCategory() {
  static const EncodingErrorCategory category;
  return category;
}

}  // namespace tapdeck

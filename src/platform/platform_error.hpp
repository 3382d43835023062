#pragma once

#include <system_error>

namespace tapdeck {

// Failures of the operating-system services that are not plain errno values (those travel
// as std::generic_category codes).
enum class PlatformError {
  notFound = 1,   // no item, file or application under that name
  duplicateItem,  // an item with the same key exists already
  unavailable,    // the service is not offered here (no X server, no extension, ...)
  corruptData,    // stored data that does not read back in the expected form
};

const std::error_category& platformCategory();
std::error_code make_error_code(PlatformError error);

}  // namespace tapdeck

template <>
struct std::is_error_code_enum<tapdeck::PlatformError> : std::true_type {};

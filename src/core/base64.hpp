#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace tapdeck {

// Standard alphabet ("+", "/"), "=" padding, no line breaks.
std::string base64Encode(ByteView data);

// Strict: rejects a missing or wrong padding, characters outside the alphabet
// (including whitespace) and non-zero bits after the last full byte.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace tapdeck

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tapdeck {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Standard alphabet ("+", "/"), "=" padding, no line breaks.
std::string base64Encode(ByteView data);

// Strict: rejects a missing or wrong padding, characters outside the alphabet
// (including whitespace) and non-zero bits after the last full byte.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace tapdeck

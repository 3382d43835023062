#pragma once

#include <string>
#include <string_view>

// Conversions between the Unicode encodings that cross the code's boundaries: UTF-8 in the
// protocol and logs, UTF-16 in typed-text events. Nothing here fails: what is not a
// well-formed code point becomes U+FFFD.
namespace tapdeck::utf {

inline constexpr char32_t replacementCharacter = 0xFFFD;

std::string encodeUtf8(std::u32string_view text);
// Code points of UTF-16 text; a surrogate without its partner becomes U+FFFD.
std::u32string decodeUtf16(std::u16string_view text);

}  // namespace tapdeck::utf

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tapdeck {

// The keysym a character is typed as: Tab and Return for TAB, LF and CR, the legacy keysym
// where X has one (eacute, EuroSign), else the Unicode keysym 0x1000000 + code point; 0 for
// the other control characters and for what is no character (surrogates, beyond U+10FFFF).
std::uint32_t keysymForCharacter(char32_t character);

}  // namespace tapdeck

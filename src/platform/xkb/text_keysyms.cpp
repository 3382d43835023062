#include "platform/xkb/text_keysyms.hpp"

#include <xkbcommon/xkbcommon.h>

namespace tapdeck {

std::u32string codePointsOfUtf16(std::u16string_view text) {
  std::u32string result;
  result.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char16_t unit = text[index];
    if ((unit & 0xFC00) == 0xD800) {
      if (index + 1 < text.size() && (text[index + 1] & 0xFC00) == 0xDC00) {
        result.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                         (static_cast<char32_t>(text[index + 1]) - 0xDC00));
        ++index;
      }
      continue;
    }
    if ((unit & 0xFC00) == 0xDC00) continue;
    result.push_back(unit);
  }
  return result;
}

std::uint32_t keysymForCharacter(char32_t character) {
  switch (character) {
    case U'\t':
      return XKB_KEY_Tab;
    case U'\n':
    case U'\r':
      return XKB_KEY_Return;
    default:
      break;
  }
  if (character < 0x20 || (character >= 0x7F && character < 0xA0)) return 0;
  if (character > 0x10FFFF || (character >= 0xD800 && character < 0xE000)) return 0;
  return xkb_utf32_to_keysym(character);
}

}  // namespace tapdeck

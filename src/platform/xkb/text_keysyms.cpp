/*
 * Answers control characters and invalid code points itself and leaves the rest to xkbcommon.
 */
#include "platform/xkb/text_keysyms.hpp"

#include <xkbcommon/xkbcommon.h>

namespace tapdeck {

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
  // TAB, LF and CR are below 0x20, so the switch must come first.
  if (character < 0x20 || (character >= 0x7F && character < 0xA0)) return 0;
  if (character > 0x10FFFF || (character >= 0xD800 && character < 0xE000)) return 0;
  return xkb_utf32_to_keysym(character);
}

}  // namespace tapdeck

/*
 * Decodes the raw fields of one InputEvent into XKB key names, XF86 keysyms and UTF-32 text. The
 * three public functions keep no state and don't call one another; an empty optional tells the
 * caller that the event holds no such value.
 */
#include "platform/xkb/event_values.hpp"

#include "platform/xkb/key_names.hpp"

namespace tapdeck {
namespace {

constexpr std::uint16_t commandKeyCode = 55;
constexpr std::uint16_t rightCommandKeyCode = 54;
constexpr std::int32_t auxiliaryButtonsSubtype = 8;
constexpr std::int64_t mediaKeyDown = 0xA;
constexpr std::int64_t mediaKeyUp = 0xB;

std::optional<xkb_keysym_t> keysymForMediaKey(std::int64_t keyType) {
  switch (keyType) {
    case 16:
      return XKB_KEY_XF86AudioPlay;
    case 17:
      return XKB_KEY_XF86AudioNext;
    case 18:
      return XKB_KEY_XF86AudioPrev;
    case 0:
      return XKB_KEY_XF86AudioRaiseVolume;
    case 1:
      return XKB_KEY_XF86AudioLowerVolume;
    case 7:
      return XKB_KEY_XF86AudioMute;
    case 2:
      return XKB_KEY_XF86MonBrightnessUp;
    case 3:
      return XKB_KEY_XF86MonBrightnessDown;
    default:
      return std::nullopt;
  }
}

// Joins surrogate pairs: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The result
// can't be longer than text, so the reservation suffices.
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
      // Only this high half is dropped; the unit after it is looked at on its own in the next
      // round.
      continue;
    }
    if ((unit & 0xFC00) == 0xDC00) continue;
    result.push_back(unit);
  }
  return result;
}

}  // namespace

std::optional<std::string_view> xkbKeyNameForKeyCode(std::uint16_t code, CommandKeyRole command) {
  const bool super = command == CommandKeyRole::super;
  // Answered before the table, which would give LWIN and RWIN for 55 and 54 whatever the role.
  if (code == commandKeyCode) return super ? "LWIN" : "LCTL";
  if (code == rightCommandKeyCode) return super ? "RWIN" : "RCTL";
  return xkbKeyNameForMacKeyCode(code);
}

std::optional<MediaKey> mediaKeyOf(const InputEvent& event) {
  if (event.type != InputEventType::systemDefined || event.subtype != auxiliaryButtonsSubtype) {
    return std::nullopt;
  }
  // Shifts bind tighter than &: data1 0x100A00 gives type 0x10 (play) and, below, state 0x0A
  // (down).
  const std::int64_t type = event.data1 >> 16 & 0xFFFF;
  const auto keysym = keysymForMediaKey(type);
  if (!keysym) return std::nullopt;
  const std::int64_t state = event.data1 >> 8 & 0xFF;
  return MediaKey{type, *keysym,
                  state == mediaKeyDown ? MediaKey::State::down
                  : state == mediaKeyUp ? MediaKey::State::up
                                        : MediaKey::State::other};
}

std::optional<TypedText> typedTextOf(const InputEvent& event) {
  const bool key = event.type == InputEventType::keyDown || event.type == InputEventType::keyUp;
  // Code 0 is also the A key, so it is the text that tells typed text from a press of A.
  if (!key || event.keyCode != 0 || event.text.empty()) return std::nullopt;
  return TypedText{codePointsOfUtf16(event.text), event.type == InputEventType::keyUp};
}

}  // namespace tapdeck

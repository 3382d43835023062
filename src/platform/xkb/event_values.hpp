#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/input_events.hpp"

namespace tapdeck {

// The values of the input events that come from the phone's own tables (input_events.hpp),
// decoded for a desktop that names its keys and keysyms the XKB way. Every backend on XKB
// reads them here and nowhere else:
// - key codes: the virtual key codes of a Mac's ANSI keyboard (0 to 127), as XKB key names
//   through key_names.hpp; the Command keys (55 left, 54 right) as Control or as Super;
// - media keys: system-defined events of subtype 8 whose data1 holds the key type in bits 16
//   to 31 and its state in bits 8 to 15 (0xA down, 0xB up);
// - text: a key event of code 0 that carries up to 20 UTF-16 units; the key up repeats the
//   key down's text.

// What the Command keys stand for on this desktop (the setting `commandKey`).
enum class CommandKeyRole : std::uint8_t { control, super };

// The XKB key name of the key at a virtual key code; nothing for codes beyond 127 and codes
// with no such key.
std::optional<std::string_view> xkbKeyNameForKeyCode(std::uint16_t code, CommandKeyRole command);

struct MediaKey {
  enum class State : std::uint8_t { down, up, other };
  std::int64_t type = 0;  // pairs a release with its press
  xkb_keysym_t keysym = 0;
  State state = State::other;
};

// The media key of a system-defined event: play/pause, next, previous, volume up and down,
// mute, brightness up and down as the XF86 keysyms X desktops bind to them. Nothing for other
// events and other key types.
std::optional<MediaKey> mediaKeyOf(const InputEvent& event);

struct TypedText {
  std::u32string characters;
  bool repeat = false;  // the key up's copy: not to be typed again
};

// The text a key event carries; nothing for events without text. An unpaired surrogate is
// dropped.
std::optional<TypedText> typedTextOf(const InputEvent& event);

}  // namespace tapdeck

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tapdeck {

// The XKB key name (as in the evdev keycodes, "AC01", "TLDE", "RTRN", ...) of the key that sits
// where the given desktop-neutral virtual key code (0 to 127, the numbering of an ANSI Apple
// keyboard) sits. Names, not keycodes, so that the server's keymap decides the keycode and any
// keyboard model works. Nothing for codes outside 0 to 127 and for codes with no such key
// (unused codes, Fn, the keypad's Clear).
std::optional<std::string_view> xkbKeyNameForMacKeyCode(std::uint16_t code);

}  // namespace tapdeck

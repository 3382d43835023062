#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tapdeck {

// The XKB key name (as in the keymap's keycodes section: "AC01", "TLDE", "RTRN", ...) of the
// physical key that carries a desktop-neutral virtual key code (0 to 127); nothing for codes
// with no key. The one table that both posting keys and reading key caps go through.
std::optional<std::string_view> xkbKeyNameForMacKeyCode(std::uint16_t code);

}  // namespace tapdeck

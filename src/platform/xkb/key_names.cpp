#include "platform/xkb/key_names.hpp"

#include <array>

namespace tapdeck {
namespace {

// Index: virtual key code; empty: no key. Where the two keyboards differ, the position wins
// over the legend: 10 is the ISO key beside the left Shift, 50 the key left of 1, 114 (Help)
// the Insert key, 110 the menu key; the JIS Eisu and Kana keys are the ones a Mac JIS keyboard
// sends as LANG2 and LANG1 (XKB's macintosh JIS symbols bind them to Eisu_toggle and
// Hiragana_Katakana). Fn (63) and the keypad's Clear (71) have no counterpart.
constexpr std::array<std::string_view, 128> names = {
    "AC01",  // 0 A
    "AC02",  // 1 S
    "AC03",  // 2 D
    "AC04",  // 3 F
    "AC06",  // 4 H
    "AC05",  // 5 G
    "AB01",  // 6 Z
    "AB02",  // 7 X
    "AB03",  // 8 C
    "AB04",  // 9 V
    "LSGT",  // 10 ISO section
    "AB05",  // 11 B
    "AD01",  // 12 Q
    "AD02",  // 13 W
    "AD03",  // 14 E
    "AD04",  // 15 R
    "AD06",  // 16 Y
    "AD05",  // 17 T
    "AE01",  // 18 1
    "AE02",  // 19 2
    "AE03",  // 20 3
    "AE04",  // 21 4
    "AE06",  // 22 6
    "AE05",  // 23 5
    "AE12",  // 24 =
    "AE09",  // 25 9
    "AE07",  // 26 7
    "AE11",  // 27 -
    "AE08",  // 28 8
    "AE10",  // 29 0
    "AD12",  // 30 ]
    "AD09",  // 31 O
    "AD07",  // 32 U
    "AD11",  // 33 [
    "AD08",  // 34 I
    "AD10",  // 35 P
    "RTRN",  // 36 Return
    "AC09",  // 37 L
    "AC07",  // 38 J
    "AC11",  // 39 '
    "AC08",  // 40 K
    "AC10",  // 41 ;
    "BKSL",  // 42 backslash
    "AB08",  // 43 ,
    "AB10",  // 44 /
    "AB06",  // 45 N
    "AB07",  // 46 M
    "AB09",  // 47 .
    "TAB",   // 48 Tab
    "SPCE",  // 49 Space
    "TLDE",  // 50 `
    "BKSP",  // 51 Delete (backwards)
    "",      // 52
    "ESC",   // 53 Escape
    "RWIN",  // 54 right Command
    "LWIN",  // 55 Command
    "LFSH",  // 56 Shift
    "CAPS",  // 57 Caps Lock
    "LALT",  // 58 Option
    "LCTL",  // 59 Control
    "RTSH",  // 60 right Shift
    "RALT",  // 61 right Option
    "RCTL",  // 62 right Control
    "",      // 63 Fn
    "FK17",  // 64 F17
    "KPDL",  // 65 keypad .
    "",      // 66
    "KPMU",  // 67 keypad *
    "",      // 68
    "KPAD",  // 69 keypad +
    "",      // 70
    "",      // 71 keypad Clear
    "VOL+",  // 72 volume up
    "VOL-",  // 73 volume down
    "MUTE",  // 74 mute
    "KPDV",  // 75 keypad /
    "KPEN",  // 76 keypad Enter
    "",      // 77
    "KPSU",  // 78 keypad -
    "FK18",  // 79 F18
    "FK19",  // 80 F19
    "KPEQ",  // 81 keypad =
    "KP0",   // 82 keypad 0
    "KP1",   // 83 keypad 1
    "KP2",   // 84 keypad 2
    "KP3",   // 85 keypad 3
    "KP4",   // 86 keypad 4
    "KP5",   // 87 keypad 5
    "KP6",   // 88 keypad 6
    "KP7",   // 89 keypad 7
    "FK20",  // 90 F20
    "KP8",   // 91 keypad 8
    "KP9",   // 92 keypad 9
    "AE13",  // 93 JIS yen
    "AB11",  // 94 JIS underscore
    "I129",  // 95 JIS keypad comma
    "FK05",  // 96 F5
    "FK06",  // 97 F6
    "FK07",  // 98 F7
    "FK03",  // 99 F3
    "FK08",  // 100 F8
    "FK09",  // 101 F9
    "HNGL",  // 102 JIS Eisu
    "FK11",  // 103 F11
    "HJCV",  // 104 JIS Kana
    "FK13",  // 105 F13
    "FK16",  // 106 F16
    "FK14",  // 107 F14
    "",      // 108
    "FK10",  // 109 F10
    "COMP",  // 110 menu
    "FK12",  // 111 F12
    "",      // 112
    "FK15",  // 113 F15
    "INS",   // 114 Help
    "HOME",  // 115 Home
    "PGUP",  // 116 Page Up
    "DELE",  // 117 Delete (forwards)
    "FK04",  // 118 F4
    "END",   // 119 End
    "FK02",  // 120 F2
    "PGDN",  // 121 Page Down
    "FK01",  // 122 F1
    "LEFT",  // 123 left arrow
    "RGHT",  // 124 right arrow
    "DOWN",  // 125 down arrow
    "UP",    // 126 up arrow
    "",      // 127
};

}  // namespace

std::optional<std::string_view> xkbKeyNameForMacKeyCode(std::uint16_t code) {
  if (code >= names.size() || names[code].empty()) return std::nullopt;
  return names[code];
}

}  // namespace tapdeck

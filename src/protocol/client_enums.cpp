#include "protocol/client_enums.hpp"

// Input and services name these enumerations without coding them: keep the JSON library out.
#ifdef INCLUDE_NLOHMANN_JSON_HPP_
#error "protocol/client_enums.hpp pulls in nlohmann/json"
#endif

namespace tapdeck {

std::uint8_t virtualKeyCode(SpecialKey key) {
  switch (key) {
    case SpecialKey::returnKey:
      return 36;
    case SpecialKey::tab:
      return 48;
    case SpecialKey::space:
      return 49;
    case SpecialKey::deleteKey:
      return 51;
    case SpecialKey::forwardDelete:
      return 117;
    case SpecialKey::escape:
      return 53;
    case SpecialKey::left:
      return 123;
    case SpecialKey::right:
      return 124;
    case SpecialKey::up:
      return 126;
    case SpecialKey::down:
      return 125;
    case SpecialKey::home:
      return 115;
    case SpecialKey::end:
      return 119;
    case SpecialKey::pageUp:
      return 116;
    case SpecialKey::pageDown:
      return 121;
    case SpecialKey::f1:
      return 122;
    case SpecialKey::f2:
      return 120;
    case SpecialKey::f3:
      return 99;
    case SpecialKey::f4:
      return 118;
    case SpecialKey::f5:
      return 96;
    case SpecialKey::f6:
      return 97;
    case SpecialKey::f7:
      return 98;
    case SpecialKey::f8:
      return 100;
    case SpecialKey::f9:
      return 101;
    case SpecialKey::f10:
      return 109;
    case SpecialKey::f11:
      return 103;
    case SpecialKey::f12:
      return 111;
  }
  return 0xFF;  // no key: outside 0 to 127, so a key press with it posts nothing
}

}  // namespace tapdeck

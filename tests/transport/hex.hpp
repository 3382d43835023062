#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "core/base64.hpp"

namespace tapdeck::testing {

// Published test vectors are written in hex; whitespace is ignored so they can be split.
inline Bytes fromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  Bytes out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n') continue;
    if (high < 0) {
      high = nibble(c);
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | nibble(c)));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex length");
  return out;
}

inline Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace tapdeck::testing

// Stand-in with the keys the poster's tests press, until the full table is merged; the full
// table's file replaces this one.
#include <array>
#include <utility>

#include "platform/linux/mac_key_names.hpp"

namespace tapdeck {

std::optional<std::string_view> xkbKeyNameForMacKeyCode(std::uint16_t code) {
  static constexpr std::array<std::pair<std::uint16_t, std::string_view>, 15> names{{
      {0, "AC01"},
      {6, "AB01"},
      {7, "AB02"},
      {16, "AD06"},
      {36, "RTRN"},
      {48, "TAB"},
      {51, "BKSP"},
      {53, "ESC"},
      {55, "LWIN"},
      {56, "LFSH"},
      {58, "LALT"},
      {59, "LCTL"},
      {123, "LEFT"},
      {124, "RGHT"},
      {125, "DOWN"},
  }};
  for (const auto& [key, name] : names) {
    if (key == code) return name;
  }
  return std::nullopt;
}

}  // namespace tapdeck

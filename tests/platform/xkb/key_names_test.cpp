/*
 * Checks two lookups: from Mac key codes to xkb key names, and from xkb model and layout names to
 * the physical kind of keyboard. The first is searched over its whole code range for gaps and
 * clashes, the second is compared with a table of typical names.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/xkb/key_names.hpp"
#include "platform/xkb/key_translator.hpp"

namespace tapdeck {
namespace {

TEST(MacKeyNamesTest, EveryKeyCapCodeHasAKeyAndNoTwoCodesShareOne) {
  // The main block whose key caps the phone draws.
  const std::uint16_t keyCapCodes[] = {10, 50, 18, 19, 20, 21, 23, 22, 26, 28, 25, 29,
                                       27, 24, 12, 13, 14, 15, 17, 16, 32, 34, 31, 35,
                                       33, 30, 42, 0,  1,  2,  3,  5,  4,  38, 40, 37,
                                       41, 39, 6,  7,  8,  9,  11, 45, 46, 43, 47, 44};
  for (std::uint16_t code : keyCapCodes) EXPECT_TRUE(xkbKeyNameForMacKeyCode(code)) << code;

  std::map<std::string_view, std::uint16_t> owners;
  // Codes without a key are skipped, since gaps are allowed outside the list above. What must not
  // happen is that two codes press the same key.
  for (std::uint16_t code = 0; code < 128; ++code) {
    const auto name = xkbKeyNameForMacKeyCode(code);
    if (!name) continue;
    // emplace keeps the existing entry when the name is taken, so on a clash owner->second is the
    // earlier code and the message names both.
    const auto [owner, inserted] = owners.emplace(*name, code);
    EXPECT_TRUE(inserted) << *name << " for " << code << " and " << owner->second;
  }
  // 128 is the first code past the searched range; the larger ones make sure that no index runs
  // past a table or wraps.
  for (std::uint16_t code : {128, 255, 0xffff}) EXPECT_FALSE(xkbKeyNameForMacKeyCode(code));
}

TEST(MacKeyNamesTest, KeyboardKindFromRulesNames) {
  struct Case {
    std::string_view model;
    std::string_view layout;
    KeyboardKind kind;
  };
  // Either name can make it a Japanese keyboard: "pc105" with "jp" and "jp106" with "us" both give
  // jis. Otherwise the model decides, so "pc101" stays ansi with a German layout, and two empty
  // names fall back to ansi.
  const Case cases[] = {
      {"pc105", "us", KeyboardKind::iso},
      {"pc102", "de", KeyboardKind::iso},
      {"pc104", "us", KeyboardKind::ansi},
      {"pc101", "de", KeyboardKind::ansi},
      {"pc105", "jp", KeyboardKind::jis},
      {"jp106", "us", KeyboardKind::jis},
      {"applealu_jis", "us", KeyboardKind::jis},
      {"applealu_iso", "gb", KeyboardKind::iso},
      {"applealu_ansi", "us", KeyboardKind::ansi},
      {"abnt2", "br", KeyboardKind::iso},
      {"", "", KeyboardKind::ansi},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyboardKindForXkbNames(c.model, c.layout), c.kind) << c.model << " " << c.layout;
  }
}

}  // namespace
}  // namespace tapdeck

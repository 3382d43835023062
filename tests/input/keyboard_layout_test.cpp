/*
 * Checks the lookup from characters to key codes, the labels shown for keys, and the reaction to a
 * layout change. A lookup lowercases the character, tries the current layout and then a fixed US
 * table. Layout data is read when the object is built, on refresh() and when the translator
 * reports a change, so setting a new layout on the fake is not enough by itself.
 */
#include "input/keyboard_layout.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fake/fake_key_translator.hpp"

namespace tapdeck {
namespace {

using Layout = FakeKeyTranslator::Layout;

Layout us() { return FakeKeyTranslator::usLayout(); }

// The layout is taken by value, so the listed keys replace entries of a copy and the others stay
// as they were.
Layout withKeys(std::initializer_list<std::pair<const std::uint16_t, FakeKeyTranslator::Key>> keys,
                Layout layout = us()) {
  for (const auto& [code, key] : keys) layout[code] = key;
  return layout;
}

TEST(KeyboardLayoutTest, KeyCodeFindsTheLayoutsKeyThenTheUSPosition) {
  const Layout zyTraded = withKeys({{6, {"y", "Y", ""}}, {16, {"z", "Z", ""}}});
  // Nothing types c (its key types a c with cedilla).
  const Layout noC = withKeys({{8, {"\u00E7", "\u00C7", ""}}, {7, {"x", "X", ""}}});
  // The US layout already has x on key 7, so now both 7 and 9 type it.
  const Layout twoX = withKeys({{9, {"x", "X", ""}}});
  const Layout cyrillic = withKeys({{0, {"\u0444", "\u0424", ""}}, {39, {"\u00E4", "\u00C4", ""}}});

  struct Case {
    std::string name;
    std::optional<Layout> layout;
    std::string character;
    std::optional<std::uint16_t> code;
  };
  // The layout goes before the US table: + is found on the keypad key 69, although the table puts
  // it on the = key. In noC no key types c, so the table answers 8, and that same key is also
  // found for the character it really types. Control characters get no code at all.
  const Case cases[] = {
      {"capital letter", us(), "A", 0},
      {"digit: the main block's key, not the keypad's", us(), "1", 18},
      {"plus: the keypad, before the US position", us(), "+", 69},
      {"Return is a control character", us(), "\r", std::nullopt},
      {"Tab too", us(), "\t", std::nullopt},
      {"a letter no key types and the US table lacks", us(), "\u00E9", std::nullopt},
      {"space", us(), " ", 49},
      {"z where the layout has it", zyTraded, "z", 16},
      {"y likewise", zyTraded, "Y", 6},
      {"c falls back to the US position", noC, "c", 8},
      {"what that key types instead", noC, "\u00C7", 8},
      {"two keys typing x: the lower code", twoX, "x", 7},
      {"lowercasing beyond ASCII", cyrillic, "\u0424", 0},
      {"and Latin-1", cyrillic, "\u00C4", 39},
      {"no layout: the US positions alone", std::nullopt, "z", 6},
      {"no layout and no US key", std::nullopt, "\u00E9", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeKeyTranslator keys;
    // Has to come before the KeyboardLayout is built, which reads the layout at that point.
    keys.setLayout(c.layout);
    KeyboardLayout layout(keys);
    EXPECT_EQ(layout.keyCode(c.character), c.code) << c.name;
  }
}

TEST(KeyboardLayoutTest, TheFallbackTableHas49Entries) {
  // 26 letters, 10 digits, 11 punctuation marks, the space and the plus make 49. The escaped
  // backslash is one character.
  const std::string characters = "abcdefghijklmnopqrstuvwxyz0123456789-=,./;'[]\\` +";
  ASSERT_EQ(characters.size(), 49u);
  std::set<std::uint16_t> codes;
  for (char c : characters) {
    auto code = KeyboardLayout::fallbackKeyCode(std::string(1, c));
    ASSERT_TRUE(code) << c;
    codes.insert(*code);
  }
  EXPECT_EQ(codes.size(), 48u) << "+ and = share a key";
  EXPECT_EQ(KeyboardLayout::fallbackKeyCode("+"), KeyboardLayout::fallbackKeyCode("="));
  // The table itself does not fold case, so a caller has to lowercase first, as keyCode does.
  EXPECT_EQ(KeyboardLayout::fallbackKeyCode("A"), std::nullopt) << "looked up lowercased";
}

TEST(KeyboardLayoutTest, LabelsCoverExactly48KeysAndShowDeadKeys) {
  FakeKeyTranslator keys;
  // A layout with only two keys, one of them dead, the other printing a control character.
  keys.setLayout(Layout{{33, {"^", "\u00A8", "", true}}, {10, {"\x1B<\x1B", ">", "\t"}}});
  keys.setKind(KeyboardKind::iso);
  KeyboardLayout layout(keys);
  const KeyboardLabels labels = layout.labels();
  EXPECT_EQ(labels.kind, KeyboardLabels::Kind::iso);
  std::set<std::int64_t> expectedCodes(KeyboardLayout::labelKeyCodes.begin(),
                                       KeyboardLayout::labelKeyCodes.end());
  ASSERT_EQ(expectedCodes.size(), 48u);
  std::set<std::int64_t> codes;
  for (const auto& [code, label] : labels.keys) codes.insert(code);
  EXPECT_EQ(codes, expectedCodes);
  // A dead key still shows its characters, although it cannot be found by them.
  EXPECT_EQ(labels.keys.at(33), (KeyLabel{"^", "\u00A8", ""}));
  // Control characters are stripped from labels, so a level with nothing but a tab becomes empty.
  EXPECT_EQ(labels.keys.at(10), (KeyLabel{"<", ">", ""}));
  // Key 0 is not in this layout. It gets an empty label instead of being left out, so the set of
  // codes stays the same for any layout.
  EXPECT_EQ(labels.keys.at(0), (KeyLabel{}));
  // The dead key types nothing: it is no shortcut key.
  EXPECT_EQ(layout.keyCode("^"), std::nullopt);
  EXPECT_EQ(layout.keyCode("\x1B<\x1B"), 10) << "the map keeps the untrimmed string";

  // On the US layout every label has its three levels, not lowercased.
  keys.setLayout(us());
  keys.setKind(KeyboardKind::ansi);
  layout.refresh();
  EXPECT_EQ(layout.labels().keys.size(), 48u);
  EXPECT_EQ(layout.labels().keys.at(0), (KeyLabel{"a", "A", "\u00E5"}));
  EXPECT_EQ(layout.labels().keys.at(50), (KeyLabel{"`", "~", "`"}));
  EXPECT_EQ(layout.labels().kind, KeyboardLabels::Kind::ansi);
}

TEST(KeyboardLayoutTest, ALayoutChangeRefreshesThenNotifies) {
  FakeKeyTranslator keys;
  // Held by pointer so that it can be destroyed further down while the translator lives on.
  auto layout = std::make_unique<KeyboardLayout>(keys);
  std::vector<std::string> seen;
  // The handler reads both the labels and the map, so it would record old values if it were called
  // before the refresh. 999 would stand for a z without a code.
  layout->setOnChange([&] {
    seen.push_back(layout->labels().keys.at(6).base + " " +
                   std::to_string(layout->keyCode("z").value_or(999)));
  });

  keys.setLayout(withKeys({{6, {"y", "Y", ""}}, {16, {"z", "Z", ""}}}));
  keys.setKind(KeyboardKind::jis);
  keys.change();
  EXPECT_EQ(seen, std::vector<std::string>{"y 16"});
  EXPECT_EQ(layout->labels().kind, KeyboardLabels::Kind::jis);

  // Without a layout the map empties, the labels stay, and the handler still runs.
  keys.setLayout(std::nullopt);
  keys.change();
  // The label of key 6 is still y from the previous layout, while z now comes from the US table as
  // 6.
  EXPECT_EQ(seen, (std::vector<std::string>{"y 16", "y 6"}));

  // Once the layout is gone, changes reach nobody.
  layout.reset();
  keys.change();
  // The handler uses the layout that was just destroyed, so the object has to stop listening when
  // it goes.
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace tapdeck

/*
 * Checks three pure functions that turn incoming input events into X keyboard terms: a key code
 * into an xkb key name, a system event into a media key, and a text event into characters. The
 * tests are tables of events and expected results, where an empty optional means that the event is
 * not of the kind asked for. The second and third build their events with a small lambda that
 * fills in just the fields under test.
 */
#include "platform/xkb/event_values.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tapdeck {
namespace {

// Codes 54 and 55 are the command keys, and their name depends on the role: 55 is "LCTL" as
// control and "LWIN" as super. Codes without a key give no name.
TEST(EventValuesTest, KeyCodesBecomeKeyNamesAndCommandFollowsItsRole) {
  struct Case {
    std::uint16_t code;
    CommandKeyRole role;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {0, CommandKeyRole::control, "AC01"},  {6, CommandKeyRole::super, "AB01"},
      {55, CommandKeyRole::control, "LCTL"}, {55, CommandKeyRole::super, "LWIN"},
      {54, CommandKeyRole::control, "RCTL"}, {54, CommandKeyRole::super, "RWIN"},
      {63, CommandKeyRole::control, {}},  // Fn: no such key
      {128, CommandKeyRole::super, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(xkbKeyNameForKeyCode(c.code, c.role), c.name) << c.code;
}

TEST(EventValuesTest, MediaKeysAreDecodedFromData1) {
  // data1 packs the media key number from bit 16 upwards, the state in bits 8 to 15 and a repeat
  // flag in the lowest bit. For play pressed, 16 << 16 | 0xA << 8 is 1048576 + 2560 = 1051136.
  auto event = [](std::int32_t subtype, std::int64_t data1) {
    InputEvent e;
    e.type = InputEventType::systemDefined;
    e.subtype = subtype;
    e.data1 = data1;
    return e;
  };
  using State = MediaKey::State;
  struct Case {
    InputEvent event;
    std::optional<xkb_keysym_t> keysym;
    State state;
  };
  // A state byte of 0xA means down and 0xB up; another one, such as 0x5, still gives a media key
  // but with State::other. An unknown key number or another subtype gives no media key, and the
  // state in those rows is not looked at.
  const Case cases[] = {
      {event(8, 16 << 16 | 0xA << 8), XKB_KEY_XF86AudioPlay, State::down},
      {event(8, 17 << 16 | 0xB << 8), XKB_KEY_XF86AudioNext, State::up},
      {event(8, 18 << 16 | 0xA << 8), XKB_KEY_XF86AudioPrev, State::down},
      {event(8, 0 << 16 | 0xA << 8), XKB_KEY_XF86AudioRaiseVolume, State::down},
      {event(8, 1 << 16 | 0xA << 8), XKB_KEY_XF86AudioLowerVolume, State::down},
      {event(8, 7 << 16 | 0xA << 8 | 0x01), XKB_KEY_XF86AudioMute, State::down},  // repeat bit
      {event(8, 2 << 16 | 0xA << 8), XKB_KEY_XF86MonBrightnessUp, State::down},
      {event(8, 3 << 16 | 0x5 << 8), XKB_KEY_XF86MonBrightnessDown, State::other},
      {event(8, 42 << 16 | 0xA << 8), std::nullopt, State::other},  // no such media key
      {event(7, 16 << 16 | 0xA << 8), std::nullopt, State::other},  // not the media subtype
  };
  for (const Case& c : cases) {
    const auto media = mediaKeyOf(c.event);
    // ASSERT stops before the dereferences below if just one side has a value.
    ASSERT_EQ(media.has_value(), c.keysym.has_value()) << c.event.data1;
    if (!media) continue;
    EXPECT_EQ(media->keysym, *c.keysym) << c.event.data1;
    EXPECT_EQ(media->state, c.state) << c.event.data1;
    // The raw key number is passed on too: 1051136 >> 16 gives 16 again.
    EXPECT_EQ(media->type, c.event.data1 >> 16) << c.event.data1;
  }
  // Same subtype and payload as the valid play event, but on an ordinary key press, so the event
  // type must be checked before data1 is read.
  InputEvent key;
  key.type = InputEventType::keyDown;
  key.data1 = 16 << 16 | 0xA << 8;
  key.subtype = 8;
  EXPECT_FALSE(mediaKeyOf(key));
}

// Text arrives on key down and again on key up; the second copy is flagged as a repeat so that a
// caller can avoid typing it twice. Only key code 0 with non-empty text counts as text.
TEST(EventValuesTest, TextPiecesAreTypedOnceAndSurrogatesJoined) {
  auto event = [](InputEventType type, std::uint16_t code, std::u16string text) {
    InputEvent e;
    e.type = type;
    e.keyCode = code;
    e.text = std::move(text);
    return e;
  };
  struct Case {
    InputEvent event;
    std::optional<std::u32string> characters;
    bool repeat;
  };
  // The pair D83D DE00 joins to U+1F600. Its literal is split before the b because a hexadecimal
  // escape takes in all hex digits that follow and would swallow it.
  const Case cases[] = {
      {event(InputEventType::keyDown, 0, u"h\u00E9"), U"h\u00E9", false},
      {event(InputEventType::keyUp, 0, u"h\u00E9"), U"h\u00E9", true},
      // A pair is one character; a lone half of one is dropped.
      {event(InputEventType::keyDown, 0,
             u"a\xD83D\xDE00"
             u"b"),
       U"a\U0001F600b", false},
      {event(InputEventType::keyDown, 0, u"\xD83Dx\xDE00"), U"x", false},
      {event(InputEventType::keyDown, 0, u""), std::nullopt, false},
      {event(InputEventType::keyDown, 4, u"h"), std::nullopt, false},  // a key, not text
      {event(InputEventType::mouseMoved, 0, u"h"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto text = typedTextOf(c.event);
    ASSERT_EQ(text.has_value(), c.characters.has_value()) << c.event.text.size();
    if (!text) continue;
    EXPECT_EQ(text->characters, *c.characters);
    EXPECT_EQ(text->repeat, c.repeat);
  }
}

}  // namespace
}  // namespace tapdeck

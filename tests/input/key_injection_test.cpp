/*
 * Checks the exact events the injector posts for key codes, named keys, shortcuts, media keys and
 * desktop gestures. Nearly every check compares the whole list drained from the rig, so an extra,
 * missing or reordered event fails. Modifiers are key events of their own around the main key, and
 * each event carries the flags that hold once it has happened. Shortcuts also pass through the
 * keyboard layout, which has to be refreshed after a test changes it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "input/input_rig.hpp"

namespace tapdeck::testing {
namespace {

// Each flag is a separate bit, so expected values are plain combinations: shift with command is
// 0x20000 | 0x100000 = 0x120000.
constexpr std::uint64_t shiftFlag = 0x20000;
constexpr std::uint64_t controlFlag = 0x40000;
constexpr std::uint64_t optionFlag = 0x80000;
constexpr std::uint64_t commandFlag = 0x100000;
constexpr std::uint64_t numericPadFlag = 0x200000;
constexpr std::uint64_t fnFlag = 0x800000;

TEST(KeyInjectionTest, ModifiersWrapTheKeyInPressOrder) {
  InputRig rig;
  rig.injector.pressSpecialKey(SpecialKey::left, KeyModifiers::shift | KeyModifiers::command,
                               rig.peer);
  // Modifiers go down one by one and come up in reverse. The arrow adds the fn and keypad bits to
  // those held: 0x120000 | 0x800000 | 0x200000 = 0xB20000. A modifier's release carries what is
  // left, so command up shows 0x20000 and shift up shows 0.
  EXPECT_EQ(rig.take(), (std::vector<InputEvent>{
                            key(true, 56, 0x20000),
                            key(true, 55, 0x120000),
                            key(true, 123, 0xB20000),
                            key(false, 123, 0xB20000),
                            key(false, 55, 0x20000),
                            key(false, 56, 0),
                        }));

  rig.injector.pressKeyCode(117, KeyModifiers::control, rig.peer);
  // Key 117 adds fn but not the keypad bit: 0x40000 | 0x800000 = 0x840000.
  EXPECT_EQ(rig.take(), (std::vector<InputEvent>{
                            key(true, 59, 0x40000),
                            key(true, 117, 0x840000),
                            key(false, 117, 0x840000),
                            key(false, 59, 0),
                        }));

  // All four, given in any bit order and with bits beyond the four defined ones.
  rig.injector.pressKeyCode(0, KeyModifiers{0x7F0 | 0x0F}, rig.peer);
  // The value passed is 0x7FF, with all four defined bits set. The press order is fixed as
  // control, option, shift, command, and the higher bits add no events.
  const std::uint64_t all = controlFlag | optionFlag | shiftFlag | commandFlag;
  EXPECT_EQ(rig.take(), (std::vector<InputEvent>{
                            key(true, 59, controlFlag),
                            key(true, 58, controlFlag | optionFlag),
                            key(true, 56, controlFlag | optionFlag | shiftFlag),
                            key(true, 55, all),
                            key(true, 0, all),
                            key(false, 0, all),
                            key(false, 55, controlFlag | optionFlag | shiftFlag),
                            key(false, 56, controlFlag | optionFlag),
                            key(false, 58, controlFlag),
                            key(false, 59, 0),
                        }));

  // Only the low four bits count.
  rig.injector.pressKeyCode(1, KeyModifiers{0x100}, rig.peer);
  // 0x100 has none of the low four bits, so this is a bare press with flags 0.
  EXPECT_EQ(rig.take(), tap(1));
}

TEST(KeyInjectionTest, KeysOfTheExtendedBlockCarryFnAndKeypadFlags) {
  struct Case {
    std::int64_t code;
    std::uint64_t flags;
  };
  // The arrows carry both flags and the other navigation keys only fn. Codes 118 and 122 lie
  // between or beside them and carry neither, so a simple range test on the code would not do. 127
  // is the highest code that is accepted.
  const Case codes[] = {{123, fnFlag | numericPadFlag},
                        {126, fnFlag | numericPadFlag},
                        {115, fnFlag},
                        {116, fnFlag},
                        {117, fnFlag},
                        {119, fnFlag},
                        {121, fnFlag},
                        {118, 0},
                        {122, 0},
                        {0, 0},
                        {127, 0}};
  for (const auto& c : codes) {
    // A fresh rig for each case keeps cursor, layout and posted events from leaking into the next.
    InputRig rig;
    rig.injector.pressKeyCode(c.code, KeyModifiers::none, rig.peer);
    EXPECT_EQ(rig.take(), tap(static_cast<std::uint16_t>(c.code), c.flags)) << c.code;
  }

  struct Special {
    SpecialKey key;
    std::uint16_t code;
    std::uint64_t flags;
  };
  // Named keys get the flags that belong to their code: forwardDelete is 117 and carries fn, just
  // as the bare code does above.
  const Special specials[] = {
      {SpecialKey::returnKey, 36, 0},
      {SpecialKey::deleteKey, 51, 0},
      {SpecialKey::forwardDelete, 117, fnFlag},
      {SpecialKey::down, 125, fnFlag | numericPadFlag},
      {SpecialKey::home, 115, fnFlag},
      {SpecialKey::pageDown, 121, fnFlag},
      {SpecialKey::f11, 103, 0},
      {SpecialKey::f1, 122, 0},
  };
  for (const auto& s : specials) {
    InputRig rig;
    rig.injector.pressSpecialKey(s.key, KeyModifiers::none, rig.peer);
    EXPECT_EQ(rig.take(), tap(s.code, s.flags)) << s.code;
  }
}

TEST(KeyInjectionTest, CodesOutsideTheTableAreIgnored) {
  InputRig rig;
  // The range has to be checked on the full 64-bit value. Narrowed to 16 bits first, the minimum
  // would become 0, which is a valid key.
  for (std::int64_t code :
       {std::int64_t{128}, std::int64_t{-1}, std::int64_t{65535},
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    rig.injector.pressKeyCode(code, KeyModifiers::command, rig.peer);
  }
  rig.injector.pressKey(200, KeyModifiers::shift, 0, rig.peer);
  // Empty also means that no modifier went down: the code is rejected before command or shift is
  // pressed, so none can be left held.
  EXPECT_TRUE(rig.take().empty());
}

TEST(KeyInjectionTest, ShortcutsPressTheKeyOfTheCurrentLayout) {
  auto swapped = FakeKeyTranslator::usLayout();
  // Key 6 types z on the US layout, so after the swap z is on 16.
  std::swap(swapped[6], swapped[16]);
  auto arrowTypes = FakeKeyTranslator::usLayout();
  // Key 123 gets a printable character here, so a shortcut can find it through the layout. Pressed
  // that way it has no fn or keypad flags, unlike the same code given to pressKeyCode.
  arrowTypes[123] = {"\u2190", "\u2190", "\u2190"};
  struct Case {
    std::string name;
    std::optional<FakeKeyTranslator::Layout> layout;
    std::string character;
    KeyModifiers modifiers;
    std::vector<InputEvent> events;
  };
  // The character is lowercased before the lookup, so "C" with command presses key 8 and adds no
  // shift. When no key is found, the modifiers decide: without any the character is typed as text
  // on key 0, with some nothing is posted. The value 0x30 has no defined bit and so takes the
  // typing path.
  const Case cases[] = {
      {"capital letter, lowercased",
       FakeKeyTranslator::usLayout(),
       "C",
       KeyModifiers::command,
       {key(true, 55, commandFlag), key(true, 8, commandFlag), key(false, 8, commandFlag),
        key(false, 55, 0)}},
      {"z where this layout has it",
       swapped,
       "z",
       KeyModifiers::command,
       {key(true, 55, commandFlag), key(true, 16, commandFlag), key(false, 16, commandFlag),
        key(false, 55, 0)}},
      {"no layout: the US position",
       std::nullopt,
       "z",
       KeyModifiers::control,
       {key(true, 59, controlFlag), key(true, 6, controlFlag), key(false, 6, controlFlag),
        key(false, 59, 0)}},
      {"the keypad's + is the lowest key typing it", FakeKeyTranslator::usLayout(), "+",
       KeyModifiers::none, tap(69)},
      {"no extended-keyboard flags, whatever the key", arrowTypes, "\u2190", KeyModifiers::none,
       tap(123)},
      {"unknown without modifiers is typed", FakeKeyTranslator::usLayout(), "\u00E9",
       KeyModifiers::none, typed(u"\u00E9")},
      {"unknown with modifiers is nothing",
       FakeKeyTranslator::usLayout(),
       "\u00E9",
       KeyModifiers::command,
       {}},
      {"only undefined modifier bits count as none", FakeKeyTranslator::usLayout(), "\u00E9",
       KeyModifiers{0x30}, typed(u"\u00E9")},
      {"Return is no layout key, but typing it presses Return", FakeKeyTranslator::usLayout(), "\r",
       KeyModifiers::none, tap(36)},
  };
  for (const auto& c : cases) {
    InputRig rig;
    rig.keys.setLayout(c.layout);
    // The injector's layout was built with the rig's initial keys, so it has to read the new ones
    // before the shortcut is looked up.
    rig.injector.layout().refresh();
    rig.injector.pressShortcut(c.character, c.modifiers, rig.peer);
    EXPECT_EQ(rig.take(), c.events) << c.name;
  }
}

TEST(KeyInjectionTest, MediaKeysAreSystemDefinedDownAndUp) {
  struct Case {
    MediaKey key;
    std::int64_t type;
  };
  const Case cases[] = {{MediaKey::playPause, 16},   {MediaKey::next, 17},
                        {MediaKey::previous, 18},    {MediaKey::volumeUp, 0},
                        {MediaKey::volumeDown, 1},   {MediaKey::mute, 7},
                        {MediaKey::brightnessUp, 2}, {MediaKey::brightnessDown, 3}};
  for (const auto& c : cases) {
    InputRig rig;
    rig.injector.postMediaKey(c.key, rig.peer);
    const auto events = rig.take();
    // The loop below indexes both events, so a wrong count has to end the test here.
    ASSERT_EQ(events.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      // 0xA marks the down event and 0xB the up event. The same value goes into the flags and into
      // data1.
      const std::int64_t state = i == 0 ? 0xA : 0xB;
      InputEvent expected;
      expected.type = InputEventType::systemDefined;
      expected.flags = static_cast<std::uint64_t>(state << 8);
      expected.subtype = 8;
      // The key type sits above bit 16 and the state above bit 8. For mute that is 7 << 16 | 0xA
      // << 8 = 0x70A00.
      expected.data1 = c.type << 16 | state << 8;
      expected.data2 = -1;
      EXPECT_EQ(events[i], expected) << c.type;
    }
  }
  // The examples as written down.
  InputRig rig;
  rig.injector.postMediaKey(MediaKey::mute, rig.peer);
  rig.injector.postMediaKey(MediaKey::volumeUp, rig.peer);
  rig.injector.postMediaKey(MediaKey::playPause, rig.peer);
  std::vector<std::int64_t> data1;
  for (const auto& e : rig.take()) data1.push_back(e.data1);
  // volumeUp has type 0, so its values are the bare states 0xA00 and 0xB00.
  EXPECT_EQ(data1, (std::vector<std::int64_t>{0x70A00, 0x70B00, 0xA00, 0xB00, 0x100A00, 0x100B00}));
}

TEST(KeyInjectionTest, GesturesAreTheDesktopsOwnOrKeySequences) {
  struct Case {
    SystemGesture gesture;
    DesktopGesture desktop;
    std::vector<InputEvent> events;
  };
  // With control this gives 0x40000 | 0xA00000 = 0xA40000, the number written out in the first
  // case.
  const std::uint64_t arrow = fnFlag | numericPadFlag;
  const Case cases[] = {
      {SystemGesture::spaceRight,
       DesktopGesture::spaceRight,
       {key(true, 59, 0x40000), key(true, 124, 0xA40000), key(false, 124, 0xA40000),
        key(false, 59, 0)}},
      {SystemGesture::spaceLeft,
       DesktopGesture::spaceLeft,
       {key(true, 59, controlFlag), key(true, 123, controlFlag | arrow),
        key(false, 123, controlFlag | arrow), key(false, 59, 0)}},
      {SystemGesture::appExpose,
       DesktopGesture::appExpose,
       {key(true, 59, controlFlag), key(true, 125, controlFlag | arrow),
        key(false, 125, controlFlag | arrow), key(false, 59, 0)}},
      {SystemGesture::showDesktop, DesktopGesture::showDesktop, tap(103)},
      // Nothing to press: the overview is the desktop's own or nothing.
      {SystemGesture::missionControl, DesktopGesture::missionControl, {}},
  };
  for (const auto& c : cases) {
    InputRig rig;
    rig.injector.performGesture(c.gesture, rig.peer);
    // The desktop is asked once even when it does not perform the gesture, and the keys are the
    // fallback. The gestures are read before take(), which clears the poster.
    EXPECT_EQ(rig.poster.gestures(), std::vector<DesktopGesture>{c.desktop});
    EXPECT_EQ(rig.take(), c.events) << static_cast<int>(c.gesture);

    InputRig desktop;
    desktop.poster.setPerformsGestures(true);
    desktop.injector.performGesture(c.gesture, desktop.peer);
    EXPECT_EQ(desktop.poster.gestures(), std::vector<DesktopGesture>{c.desktop});
    // A gesture the desktop has performed must not be followed by keys, or it would happen twice.
    EXPECT_TRUE(desktop.take().empty());
  }
}

}  // namespace
}  // namespace tapdeck::testing

/*
 * Feeds input events to the poster and checks what a window on a private X server sees arrive. The
 * X server is real, but the poster's timers run on a virtual clock, so a test decides how far
 * delayed typing gets. A typical test posts events, calls settle() to drain the poster and wait
 * for a marker motion, then filters the recorded events. Others stop halfway, drop a phone's
 * input, restart the server or add a window manager to check what is refused, kept or restored.
 */
#include "platform/x11/input/event_poster.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <xcb/randr.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "platform/user_defaults.hpp"
#include "platform/x11/display_info.hpp"
#include "platform/x11/input/scroll_clicks.hpp"
#include "support/log_capture.hpp"
#include "x11/input_test_display.hpp"

namespace tapdeck {
namespace {

using testing::PrivateXServer;
using testing::RecordingWindow;
using testing::SeenEvent;
using Kind = SeenEvent::Kind;

InputEvent mouse(InputEventType type, double x, double y, std::int64_t clickState = 1) {
  InputEvent event;
  event.type = type;
  event.location = {x, y};
  event.clickState = clickState;
  return event;
}

InputEvent key(bool down, std::uint16_t code) {
  InputEvent event;
  event.type = down ? InputEventType::keyDown : InputEventType::keyUp;
  event.keyCode = code;
  return event;
}

InputEvent scroll(std::int32_t vertical, std::int32_t horizontal, std::int32_t phase,
                  std::int32_t momentum = 0) {
  InputEvent event;
  event.type = InputEventType::scrollWheel;
  event.wheel1 = vertical;
  event.wheel2 = horizontal;
  event.continuous = true;
  event.scrollPhase = phase;
  event.momentumPhase = momentum;
  return event;
}

// Packs the key type above bit 16 and the state into the byte at bit 8: type 16 with state 0xA
// gives 0x100A00. In these tests 0xA goes with the press and 0xB with the release.
InputEvent media(std::int64_t keyType, std::int64_t state) {
  InputEvent event;
  event.type = InputEventType::systemDefined;
  event.subtype = 8;
  event.data1 = keyType << 16 | state << 8;
  event.data2 = -1;
  return event;
}

// Characters from U+10000 up become a surrogate pair. U+1F600 leaves 0xF600 after the subtraction:
// the upper bits, 0x3D, give 0xD83D and the lower ten, 0x200, give 0xDE00.
std::u16string utf16(std::u32string_view text) {
  std::u16string result;
  for (char32_t c : text) {
    if (c >= 0x10000) {
      result.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(c));
    }
  }
  return result;
}

// Keeps the events in their order of arrival, so that tests can index the result as a sequence.
std::vector<SeenEvent> only(const std::vector<SeenEvent>& events, std::vector<Kind> kinds) {
  std::vector<SeenEvent> result;
  for (const auto& event : events) {
    if (std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end()) result.push_back(event);
  }
  return result;
}

// Reads presses alone, or a character would count twice, and passes over keys that yield no
// character, such as modifiers. Tab and Return do yield one and appear as \t and \r.
std::u32string typedText(const std::vector<SeenEvent>& events) {
  std::u32string text;
  for (const auto& event : events) {
    if (event.kind == Kind::keyPress && event.character != 0) text.push_back(event.character);
  }
  return text;
}

// Each test has an X server of its own: they move the pointer, type and switch layouts.
class X11InputEventPosterTest : public ::testing::Test {
 protected:
  // The watcher and the poster share the virtual queue, so their delayed work moves only when a
  // test runs the clock.
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "needs Xvfb";
    server = std::make_unique<PrivateXServer>();
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not come up";
    window = std::make_unique<RecordingWindow>(server->display());
    const X11Display display(server->display());
    poster = std::make_unique<X11InputEventPoster>(
        display, X11KeymapWatcher::create(display, queue), queue, defaults);
  }

  // For events the poster must accept. Tests that expect a refusal call poster->post themselves,
  // since this helper would report it as a failure.
  void post(const InputEvent& event, const Uuid& source = {}) {
    EXPECT_TRUE(poster->post(event, source));
  }
  void post(std::initializer_list<InputEvent> events) {
    for (const auto& event : events) post(event);
  }
  // Sends text as the injector does: a key down and a key up, both carrying the chunk.
  void postText(std::u32string_view text, const Uuid& source = {}) {
    // The text rides on both events but must be typed once: the tests compare the typed result
    // with a single copy of it.
    InputEvent event = key(true, 0);
    event.text = utf16(text);
    post(event, source);
    event.type = InputEventType::keyUp;
    post(event, source);
  }
  void setLayout(const std::string& layout) {
    ASSERT_EQ(server->run("/usr/bin/setxkbmap", {"-layout", layout}), 0);
  }

  // Runs the main queue until the poster has carried out everything, then moves the pointer
  // to a spot of its own and waits for that motion: whatever was posted before has arrived.
  void settle() {
    // Jumps the clock to each next due time instead of sleeping. Work still pending with no timer
    // set could never finish, so that fails the test rather than looping forever.
    while (true) {
      clock.runUntilIdle();
      if (poster->pendingCount() == 0) break;
      const auto next = clock.nextDueTime();
      ASSERT_TRUE(next) << "the poster waits for nothing";
      clock.advanceTo(*next);
    }
    // Alternates between x 1270 and 1271, so that of two settles in a row the second really moves
    // the pointer and its marker cannot be taken for the first one's.
    const int x = 1270 + (markers++ % 2);
    post(mouse(InputEventType::mouseMoved, x, 790));
    clock.runUntilIdle();
    ASSERT_TRUE(window->waitUntil([x](const std::vector<SeenEvent>& seen) {
      return !seen.empty() && seen.back().kind == Kind::motion && seen.back().x == x &&
             seen.back().y == 790;
    }));
    // The marker is taken out again, so the tests count their own events only.
    window->seen.pop_back();
  }
  // Holds after at least one settle(). The counter has already moved on by then, hence the minus
  // one: after the first settle markers is 1 and the position is 1270.
  DisplayPoint markerPosition() const { return {1270.0 + (markers - 1) % 2, 790}; }

  // The order of these members matters: destruction runs backwards, so the poster goes first,
  // while the window, the server, the defaults, the queue and the clock it works with still exist.
  VirtualClock clock;
  ManualQueue queue{clock, "main"};
  MemoryUserDefaults defaults;
  std::unique_ptr<PrivateXServer> server;
  std::unique_ptr<RecordingWindow> window;
  std::unique_ptr<X11InputEventPoster> poster;
  int markers = 0;
};

TEST_F(X11InputEventPosterTest, AbsoluteMovesLandInRootCoordinatesSaturatedToTheScreen) {
  struct Case {
    DisplayPoint location;
    DisplayPoint lands;
  };
  // The screen's last pixel is 1279, 799. Fractions go to the nearest pixel, 20.6 to 21, and
  // values far outside stop at the edge, even 1e12, which no integer coordinate of the protocol
  // could carry.
  const Case cases[] = {
      {{100, 200}, {100, 200}},
      {{10.4, 20.6}, {10, 21}},
      {{1279, 799}, {1279, 799}},
      {{-5000, 1e12}, {0, 799}},
  };
  for (const Case& c : cases) {
    window->seen.clear();
    post(mouse(InputEventType::mouseMoved, c.location.x, c.location.y));
    settle();
    ASSERT_EQ(window->seen.size(), 1u);
    EXPECT_EQ(window->seen[0].x, c.lands.x) << c.location.x << "," << c.location.y;
    EXPECT_EQ(window->seen[0].y, c.lands.y) << c.location.x << "," << c.location.y;
  }
  // The position read back, once the server has carried out the last move (settle's).
  EXPECT_EQ(poster->cursorLocation(), markerPosition());

  // Not a number has no nearest edge to be moved to, so the event is refused instead of saturated.
  InputEvent notANumber = mouse(InputEventType::mouseMoved, std::nan(""), 5);
  EXPECT_FALSE(poster->post(notANumber, {}));
}

TEST_F(X11InputEventPosterTest, DragIsPressMotionWithTheButtonHeldAndRelease) {
  post({mouse(InputEventType::mouseMoved, 10, 10), mouse(InputEventType::leftMouseDown, 10, 10),
        mouse(InputEventType::leftMouseDragged, 50, 60),
        mouse(InputEventType::leftMouseDragged, 80, 90),
        mouse(InputEventType::leftMouseUp, 80, 90)});
  settle();
  const auto events = only(window->seen, {Kind::press, Kind::release, Kind::motion});
  // Expected in order: the opening motion, the press, two motions and the release. Index 0 is the
  // motion to the starting point, so the checks begin at 1.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[1].kind, Kind::press);
  EXPECT_EQ(events[1].detail, 1);
  EXPECT_EQ(events[1].x, 10);
  for (int index : {2, 3}) {
    EXPECT_EQ(events[index].kind, Kind::motion);
    EXPECT_NE(events[index].state & XCB_BUTTON_MASK_1, 0) << index;
  }
  EXPECT_EQ(events[3].x, 80);
  EXPECT_EQ(events[4].kind, Kind::release);
  EXPECT_EQ(events[4].detail, 1);
  EXPECT_EQ(events[4].y, 90);
}

TEST_F(X11InputEventPosterTest, ClickOfCountNIsNPressReleasePairs) {
  struct Case {
    InputEventType down, up;
    std::int32_t mouseButton;
    std::int64_t clickState;
    int button;
    int pairs;
  };
  // The click state is held between 1 and 3: 9 gives three pairs and 0 still gives one. The
  // event's button numbers differ from X's: 0 arrives as button 1, 1 as button 3 and 2 as button
  // 2.
  const Case cases[] = {
      {InputEventType::leftMouseDown, InputEventType::leftMouseUp, 0, 1, 1, 1},
      {InputEventType::leftMouseDown, InputEventType::leftMouseUp, 0, 2, 1, 2},
      {InputEventType::leftMouseDown, InputEventType::leftMouseUp, 0, 3, 1, 3},
      {InputEventType::leftMouseDown, InputEventType::leftMouseUp, 0, 9, 1, 3},
      {InputEventType::rightMouseDown, InputEventType::rightMouseUp, 1, 2, 3, 2},
      {InputEventType::otherMouseDown, InputEventType::otherMouseUp, 2, 0, 2, 1},
  };
  for (const Case& c : cases) {
    window->seen.clear();
    InputEvent down = mouse(c.down, 300, 300, c.clickState);
    InputEvent up = mouse(c.up, 300, 300, c.clickState);
    down.mouseButton = up.mouseButton = c.mouseButton;
    post({down, up});
    settle();
    const auto buttons = only(window->seen, {Kind::press, Kind::release});
    // One down and one up go in whatever the count, so a click state of 3 must turn two posted
    // events into six button events.
    ASSERT_EQ(buttons.size(), 2u * c.pairs) << "click state " << c.clickState;
    for (std::size_t index = 0; index < buttons.size(); ++index) {
      EXPECT_EQ(buttons[index].kind, index % 2 == 0 ? Kind::press : Kind::release);
      EXPECT_EQ(buttons[index].detail, c.button);
      EXPECT_EQ(buttons[index].x, 300);
    }
  }
}

TEST_F(X11InputEventPosterTest, SlowAndFastScrollingBecomeWheelClicks) {
  constexpr std::int32_t click = ScrollClicks::pixelsPerClick;
  struct Case {
    const char* what;
    std::vector<InputEvent> events;
    std::vector<int> buttons;
  };
  // Buttons 4 and 5 are vertical, 6 and 7 horizontal, the first of each pair for positive amounts.
  // Three and a half clicks press three times. Had the old gesture's 3/4 been kept, the 1/2 after
  // it would make a click, but none is expected. Momentum drops the 3/4 as well, then adds up 1/2,
  // 1/4 and 1/2 to one click; with the 3/4 kept there would be two.
  const Case cases[] = {
      {"slow: a fifth of a click at a time",
       {scroll(click / 5, 0, 1), scroll(click / 5, 0, 2), scroll(click / 5, 0, 2),
        scroll(click / 5, 0, 2), scroll(click / 5, 0, 2), scroll(click / 5, 0, 2)},
       {4}},
      {"fast: three and a half clicks at once, downwards",
       {scroll(-click * 7 / 2, 0, 1)},
       {5, 5, 5}},
      {"horizontal, both ways", {scroll(0, click, 1), scroll(0, -2 * click, 2)}, {6, 7, 7}},
      {"a new gesture drops the leftover",
       {scroll(click * 3 / 4, 0, 1), scroll(0, 0, 4), scroll(click / 2, 0, 1)},
       {}},
      {"momentum starts afresh and goes on",
       {scroll(click * 3 / 4, 0, 1), scroll(click / 2, 0, 0, 1), scroll(click / 4, 0, 0, 2),
        scroll(click / 2, 0, 0, 2)},
       {4}},
  };
  // The cases share one poster. Each list opens with phase 1, so a fraction left by one case does
  // not leak into the next.
  for (const Case& c : cases) {
    window->seen.clear();
    for (const auto& event : c.events) post(event);
    settle();
    std::vector<int> presses;
    for (const auto& event : only(window->seen, {Kind::press})) presses.push_back(event.detail);
    EXPECT_EQ(presses, c.buttons) << c.what;
    EXPECT_EQ(only(window->seen, {Kind::release}).size(), c.buttons.size()) << c.what;
  }
}

TEST_F(X11InputEventPosterTest, TextArrivesOnEveryLayoutAndTheKeymapIsRestored) {
  for (const std::string layout : {"us", "de"}) {
    SCOPED_TRACE(layout);
    setLayout(layout);
    // Read after the layout switch, which changes the mapping itself; an earlier copy could never
    // match at the end.
    const auto before = window->keyboardMapping();
    window->seen.clear();
    postText(U"héllo€");
    // A plain key between two texts: the Tab has to come out between them, so text and keys must
    // share one order.
    post({key(true, 48), key(false, 48)});
    postText(U"ok");
    settle();
    EXPECT_EQ(typedText(window->seen), U"héllo€\tok");
    // No modifier is left held: every press has its release.
    EXPECT_EQ(only(window->seen, {Kind::keyPress}).size(),
              only(window->seen, {Kind::keyRelease}).size());

    // Borrowed keys keep their characters for this long after typing. Only once it has passed can
    // the mapping be compared with the earlier one.
    clock.advance(X11SpareKeys::hold);
    // A round trip to the server, made for the waiting alone. The reply is freed unread, and free
    // also takes the null that a failed request would give.
    std::free(xcb_get_input_focus_reply(window->connection(),
                                        xcb_get_input_focus(window->connection()), nullptr));
    EXPECT_EQ(window->keyboardMapping(), before);
  }
}

TEST_F(X11InputEventPosterTest, LongTextIsTypedInPiecesAndWhatFollowsWaitsBehindIt) {
  std::u32string text;
  for (int index = 0; index < 150; ++index) text.push_back(U'a' + index % 26);
  // 150 characters make seven chunks of 20 and a last one of 10, as substr stops at the end of the
  // text.
  for (std::size_t at = 0; at < text.size(); at += 20) postText(text.substr(at, 20));
  post({key(true, 36), key(false, 36)});
  // Checked before the clock runs. The Return posted last must wait behind the text, which the \r
  // at the very end of the typed text proves below.
  EXPECT_GT(poster->pendingCount(), 0u) << "typed all at once";
  settle();
  EXPECT_EQ(typedText(window->seen), text + U"\r");
}

TEST_F(X11InputEventPosterTest, EndingInTheMiddleOfATextRestoresEveryBinding) {
  const auto before = window->keyboardMapping();
  // More distinct characters than the keymap has spare keys: the typing has to wait.
  std::u32string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 60; ++c) text.push_back(c);
  for (std::size_t at = 0; at < text.size(); at += 20) postText(text.substr(at, 20));
  // Runs what is due now without moving the time on, which leaves the poster partway through the
  // text with spare keys still bound.
  clock.runUntilIdle();
  ASSERT_GT(poster->pendingCount(), 0u);
  EXPECT_NE(window->keyboardMapping(), before);
  // The clock does not move again, so the destructor itself has to put the keys back rather than
  // leave it to a timer.
  poster.reset();
  EXPECT_EQ(window->keyboardMapping(), before);
}

TEST_F(X11InputEventPosterTest, APhonesQueuedInputIsCountedAndDroppedWithoutLeavingAButtonHeld) {
  const Uuid phone = Uuid::random();
  const Uuid other = Uuid::random();
  std::u32string text;  // more distinct characters than there are spare keys: typing waits
  for (char32_t c = 0x4E00; c < 0x4E00 + 60; ++c) text.push_back(c);
  // Already sent by the time the rest is queued, so it is not in the counts below, yet the poster
  // has to remember that this phone holds the button.
  post(mouse(InputEventType::leftMouseDown, 40, 50), phone);  // carried out at once
  for (std::size_t at = 0; at < text.size(); at += 20) postText(text.substr(at, 20), phone);
  post(key(true, 36), phone);
  post(key(false, 36), phone);
  post(mouse(InputEventType::leftMouseUp, 40, 50), phone);
  postText(U"ok", other);
  // Characters count one each, the text's key ups nothing, other events one each.
  EXPECT_EQ(poster->queuedInput(phone), text.size() + 3);
  EXPECT_EQ(poster->queuedInput(other), 2u);

  clock.runUntilIdle();
  const std::size_t waiting = poster->queuedInput(phone);
  // More than 3 means that characters are still waiting, and fewer than 63 that some were typed.
  // Without both, the drop would not fall in the middle of the text.
  ASSERT_GT(waiting, 3u);
  ASSERT_LT(waiting, text.size() + 3);
  poster->dropQueuedInput(phone);
  // Only the release of the button it pressed stays, in its place.
  EXPECT_EQ(poster->queuedInput(phone), 1u);
  EXPECT_EQ(poster->queuedInput(other), 2u);
  settle();
  EXPECT_EQ(poster->queuedInput(phone), 0u);
  // The characters typed before the drop and the other phone's two; a window decodes those
  // typed on spare keys only while it reads in step, so they are counted, not read.
  const auto keys = only(window->seen, {Kind::keyPress});
  // What was typed is 63 less what was waiting, plus the two of the other phone. With 43 waiting,
  // 20 characters had gone out and 22 presses are expected; the dropped Return adds none.
  EXPECT_EQ(keys.size(), text.size() + 3 - waiting + 2);
  EXPECT_EQ(typedText(keys).substr(typedText(keys).size() - 2), U"ok");
  const auto buttons = only(window->seen, {Kind::press, Kind::release});
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[1].kind, Kind::release);
  EXPECT_EQ(buttons[1].detail, 1);
}

TEST_F(X11InputEventPosterTest, CommandZPressesTheKeyOfZWithControlOrSuper) {
  struct Case {
    const char* layout;
    std::uint16_t zCode;  // where z sits on that layout
    const char* commandKey;
    std::uint16_t mask;
  };
  // The codes name positions on the keyboard, and z sits elsewhere on the German layout, so the
  // poster must look up which key gives z there. The super case comes last because nothing clears
  // the setting once it is made.
  const Case cases[] = {
      {"us", 6, nullptr, XCB_MOD_MASK_CONTROL},
      {"de", 16, nullptr, XCB_MOD_MASK_CONTROL},
      {"de", 16, "super", XCB_MOD_MASK_4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + (c.commandKey ? c.commandKey : "default"));
    setLayout(c.layout);
    if (c.commandKey) defaults.setString("commandKey", c.commandKey);
    window->seen.clear();
    post({key(true, 55), key(true, c.zCode), key(false, c.zCode), key(false, 55)});
    settle();
    const auto presses = only(window->seen, {Kind::keyPress});
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[1].keysym, XKB_KEY_z);
    // The low eight bits are the modifiers and the bits above them the mouse buttons. Comparing
    // the whole byte also shows that no second modifier is held.
    EXPECT_EQ(presses[1].state & 0xFF, c.mask);
    EXPECT_EQ(only(window->seen, {Kind::keyRelease}).size(), 2u);
  }
}

TEST_F(X11InputEventPosterTest, MediaKeysAndUnknownKeys) {
  post({media(16, 0xA), media(16, 0xB), media(3, 0xA), media(3, 0xB)});
  settle();
  const auto presses = only(window->seen, {Kind::keyPress});
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].keysym, XKB_KEY_XF86AudioPlay);
  EXPECT_EQ(presses[1].keysym, XKB_KEY_XF86MonBrightnessDown);
  EXPECT_EQ(only(window->seen, {Kind::keyRelease}).size(), 2u);

  // Codes with no key to press are refused at the call, not queued and silently lost.
  EXPECT_FALSE(poster->post(key(true, 128), {}));
  EXPECT_FALSE(poster->post(media(42, 0xA), {}));
}

TEST_F(X11InputEventPosterTest, WithoutAWindowManagerOnlyTheShortcutGesturesAreCarriedOut) {
  // Switching workspaces and showing the desktop are requests to a window manager; with none
  // running they must report failure.
  EXPECT_FALSE(poster->performGesture(DesktopGesture::spaceLeft, {}));
  EXPECT_FALSE(poster->performGesture(DesktopGesture::spaceRight, {}));
  EXPECT_FALSE(poster->performGesture(DesktopGesture::showDesktop, {}));

  EXPECT_TRUE(poster->performGesture(DesktopGesture::missionControl, {}));
  EXPECT_TRUE(poster->performGesture(DesktopGesture::appExpose, {}));
  // Set after the poster was built, and the next gesture already uses it. The presses below are
  // thus Super alone, Super with a, then the three keys of this shortcut.
  defaults.setString("overviewShortcut", "Control_L+Alt_L+Up");
  EXPECT_TRUE(poster->performGesture(DesktopGesture::missionControl, {}));
  settle();
  std::vector<xkb_keysym_t> pressed;
  for (const auto& event : only(window->seen, {Kind::keyPress})) pressed.push_back(event.keysym);
  EXPECT_EQ(pressed, (std::vector<xkb_keysym_t>{XKB_KEY_Super_L, XKB_KEY_Super_L, XKB_KEY_a,
                                                XKB_KEY_Control_L, XKB_KEY_Alt_L, XKB_KEY_Up}));
  EXPECT_EQ(only(window->seen, {Kind::keyRelease}).size(), pressed.size());

  // One unknown key name spoils the whole shortcut: the gesture is refused, although Super_L alone
  // could be pressed.
  defaults.setString("appExposeShortcut", "Super_L+NoSuchKey");
  EXPECT_FALSE(poster->performGesture(DesktopGesture::appExpose, {}));
}

TEST_F(X11InputEventPosterTest, UnderAnEwmhWindowManagerGesturesSwitchWorkspacesAndShowTheDesktop) {
  if (!std::filesystem::exists("/usr/bin/openbox")) GTEST_SKIP() << "needs openbox";
  testing::ChildProcess openbox("/usr/bin/openbox", {}, {{"DISPLAY", server->display()}});
  ASSERT_TRUE(window->waitForWindowManager()) << "openbox did not start";
  ASSERT_GE(*window->rootCardinal("_NET_NUMBER_OF_DESKTOPS"), 2u);
  ASSERT_EQ(window->rootCardinal("_NET_CURRENT_DESKTOP"), 0u);

  // Builds a condition on a root window property. A missing property compares unequal to any
  // number, so the wait goes on until the value is there.
  const auto is = [](std::uint32_t expected) {
    return [expected](std::optional<std::uint32_t> value) { return value == expected; };
  };
  EXPECT_TRUE(poster->performGesture(DesktopGesture::spaceRight, {}));
  EXPECT_TRUE(window->waitForRootCardinal("_NET_CURRENT_DESKTOP", is(1)));
  EXPECT_TRUE(poster->performGesture(DesktopGesture::spaceLeft, {}));
  EXPECT_TRUE(window->waitForRootCardinal("_NET_CURRENT_DESKTOP", is(0)));
  // No wrap: at the first workspace, left stays there.
  EXPECT_TRUE(poster->performGesture(DesktopGesture::spaceLeft, {}));
  // That nothing happens can only be shown by waiting a while. The gesture itself still succeeds,
  // since the request was valid.
  EXPECT_FALSE(window->waitForRootCardinal(
      "_NET_CURRENT_DESKTOP", [](auto value) { return value != 0u; },
      std::chrono::milliseconds(300)));

  // The same gesture toggles: the first call shows the desktop and the second brings the windows
  // back. A property not yet set counts as not showing.
  for (std::uint32_t showing : {1u, 0u}) {
    EXPECT_TRUE(poster->performGesture(DesktopGesture::showDesktop, {}));
    EXPECT_TRUE(window->waitForRootCardinal(
        "_NET_SHOWING_DESKTOP", [showing](auto value) { return value.value_or(0) == showing; }));
  }
}

TEST_F(X11InputEventPosterTest, InputIsRefusedWhileTheServerIsGoneAndPostedWhenItIsBack) {
  testing::LogCapture log("platform");
  const std::string display = server->display();
  post(mouse(InputEventType::mouseMoved, 40, 50));
  // The window is a client of this server too, so it goes before the server stops.
  window.reset();
  server->stop();
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(poster->post(mouse(InputEventType::mouseMoved, 60, 70), {}));
    EXPECT_EQ(poster->cursorLocation(), std::nullopt);
  }
  // Three failed attempts, one line: the loss is logged when it is noticed and not again for each
  // refused event.
  EXPECT_EQ(log.linesWith("has gone away"), 1);

  server = std::make_unique<PrivateXServer>(display);
  ASSERT_EQ(server->display(), display);
  // The same poster must find the new server by its display name, with no rebuilding. The
  // recording window is gone, so the pointer position read back is the proof that the move
  // arrived.
  EXPECT_TRUE(poster->post(mouse(InputEventType::mouseMoved, 60, 70), {}));
  EXPECT_EQ(poster->cursorLocation(), (DisplayPoint{60, 70}));
  EXPECT_EQ(log.linesWith("is back"), 1);
}

TEST_F(X11InputEventPosterTest, ActiveDisplaysAreRandrsMonitors) {
  auto connection = X11Connection::open(server->display());
  ASSERT_TRUE(connection);
  // A second route to the answer: RandR's list of active monitors.
  xcb_connection_t* c = connection->get();
  // The last argument, 1, asks for active monitors only, to match what activeDisplays() is
  // expected to list.
  auto* reply = xcb_randr_get_monitors_reply(
      c, xcb_randr_get_monitors(c, connection->screen()->root, 1), nullptr);
  ASSERT_NE(reply, nullptr);
  std::vector<DisplayBounds> monitors;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    monitors.push_back({static_cast<double>(it.data->x), static_cast<double>(it.data->y),
                        static_cast<double>(it.data->width), static_cast<double>(it.data->height)});
  }
  // The iterator points into the reply, so it is freed only after the bounds have been copied out.
  std::free(reply);
  ASSERT_FALSE(monitors.empty());
  auto display = X11DisplayInfo::connect(X11Display(server->display()));
  ASSERT_NE(display, nullptr);
  // Compares whole lists, so the order of the monitors has to agree as well as their bounds.
  EXPECT_EQ(display->activeDisplays(), monitors);
}

}  // namespace
}  // namespace tapdeck

// What a phone may leave waiting for a slow desktop, and what happens to it when the phone
// leaves: the fake poster holds the events as a desktop busy typing would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input_rig.hpp"
#include "support/log_capture.hpp"

namespace tapdeck::testing {
namespace {

constexpr std::size_t limit = InputInjector::maxQueuedInput;
const char* const droppedLine = "waiting for the desktop";

std::string asciiLetters(std::size_t n) { return std::string(n, 'a'); }

InputEvent buttonEvent(InputEventType type) {
  return pressed(type, {0, 0}, 0, 1);  // the fake cursor starts at the origin
}

TEST(QueuedInputTest, APhonesTextIsCutAtTheLimitAndItsOtherInputWaitsForRoom) {
  struct Case {
    std::string name;
    std::size_t queuedBefore;  // asciiLetters already waiting
    std::string text;
    std::size_t queuedAfter;
  };
  const Case cases[] = {
      {"a text longer than the limit is cut", 0, asciiLetters(limit + 100), limit},
      {"what fits is typed whole", limit - 20, asciiLetters(20), limit},
      {"the rest of the room, and no more", limit - 5, asciiLetters(20), limit},
      {"a line break's press counts its two events", limit - 4, "a\nb", limit},
      {"a press that does not fit is not half made", limit - 2, "a\nb", limit - 1},
      {"a character is not split from its marks", limit - 1, "e\u0301", limit - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputRig rig;
    LogCapture log("input");
    rig.poster.setHolding(true);
    rig.injector.typeText(asciiLetters(c.queuedBefore), rig.peer);
    rig.injector.typeText(c.text, rig.peer);
    EXPECT_EQ(rig.poster.queuedInput(rig.peer), c.queuedAfter);
    const bool dropped = c.queuedBefore + c.text.size() > limit;
    EXPECT_EQ(log.linesWith(droppedLine), dropped ? 1 : 0);
  }

  InputRig rig;
  LogCapture log("input");
  rig.poster.setHolding(true);
  rig.injector.setButton(MouseButton::left, true, rig.peer);
  rig.injector.typeText(asciiLetters(limit + 1), rig.peer);
  // At the limit, nothing more of this phone is taken, but for its button's release; the
  // log tells of it once.
  rig.injector.pressKeyCode(12, KeyModifiers::command, rig.peer);
  rig.injector.click(MouseButton::right, 1, rig.peer);
  rig.injector.typeText("more", rig.peer);
  rig.injector.setButton(MouseButton::left, false, rig.peer);
  EXPECT_EQ(rig.poster.queuedInput(rig.peer), limit + 1);
  EXPECT_EQ(log.linesWith(droppedLine), 1);
  // Another phone has a queue of its own.
  const Uuid other = Uuid::random();
  rig.injector.typeText("hi", other);
  EXPECT_EQ(rig.poster.queuedInput(other), 2u);
  // Once the desktop has caught up, the phone types again.
  rig.poster.setHolding(false);
  rig.take();
  rig.injector.typeText("ok", rig.peer);
  EXPECT_EQ(rig.take(), typed(u"ok"));
}

TEST(QueuedInputTest, APhoneThatLeavesTakesItsWaitingInputAlongAndLetsGoOfItsButton) {
  InputRig rig;
  const Uuid other = Uuid::random();
  rig.injector.setButton(MouseButton::left, true, rig.peer);
  rig.injector.pressKeyCode(0, KeyModifiers::none, other);
  EXPECT_EQ(rig.take(), concat({{buttonEvent(InputEventType::leftMouseDown)}, tap(0)}));

  rig.poster.setHolding(true);
  rig.injector.typeText("a long text", rig.peer);
  rig.injector.pressKeyCode(36, KeyModifiers::command, rig.peer);
  rig.injector.typeText("hi", other);
  rig.injector.forget(rig.peer);
  EXPECT_EQ(rig.poster.queuedInput(other), 2u);
  rig.poster.setHolding(false);
  // The other phone's text, then the release, which waited behind it.
  EXPECT_EQ(rig.take(), concat({typed(u"hi"), {buttonEvent(InputEventType::leftMouseUp)}}));

  // A button held by another phone is not let go, until that phone leaves too.
  rig.injector.setButton(MouseButton::right, true, other);
  rig.injector.forget(rig.peer);
  EXPECT_EQ(rig.take(),
            std::vector<InputEvent>{pressed(InputEventType::rightMouseDown, {0, 0}, 1, 1)});
  rig.injector.forget(other);
  EXPECT_EQ(rig.take(),
            std::vector<InputEvent>{pressed(InputEventType::rightMouseUp, {0, 0}, 1, 1)});
}

}  // namespace
}  // namespace tapdeck::testing

/*
 * Checks the mouse events the injector posts and the cursor position it reports. A relative move
 * starts from a base point: the last posted point while that is less than half a second old,
 * otherwise the real cursor. Tests therefore have to advance the virtual clock before a changed
 * cursor counts. A held button turns moves into drags, and handled moves are counted for each
 * peer, while the posted point is shared by all peers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/input_rig.hpp"

namespace tapdeck::testing {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// The three displays touch: the laptop covers x from 0 up to but not including 1440, where the
// right one begins. The right one is also 180 points taller, so below y = 900 there is nothing to
// its left.
const DisplayBounds laptop{0, 0, 1440, 900};
const DisplayBounds rightOfLaptop{1440, 0, 1920, 1080};
const DisplayBounds leftOfLaptop{-1280, 0, 1280, 1024};

TEST(PointerInjectionTest, RelativeMovesAreClampedToTheDisplays) {
  struct Case {
    std::string name;
    std::optional<std::vector<DisplayBounds>> displays;  // nothing: the laptop alone
    DisplayPoint from;
    double dx, dy;
    // The last point inside a display is one less than its far edge: 1430 + 50 = 1480 is pulled
    // back to 1439. A target on no display is clamped to the one the move came from: 1500 - 100 =
    // 1400 at y = 1000 lies below the laptop, so x stops at 1440 on the right display.
    DisplayPoint target;
    // The movement asked for, not the distance covered: it stays 50 even when the clamp allows
    // only 9. It is rounded and saturated to 64 bits, and not-a-number counts as 0.
    std::int64_t deltaX, deltaY;
  };
  // An empty list is not the same as no list: this says that no display is active, while a missing
  // value leaves the laptop.
  const auto none = std::make_optional(std::vector<DisplayBounds>{});
  // clang-format off
  const Case cases[] = {
      {"far edge pulled in by one point", {}, {1430, 10}, 50, 0, {1439, 10}, 50, 0},
      {"onto the display on the right", {{laptop, rightOfLaptop}},
       {1430, 500}, 50, 0, {1480, 500}, 50, 0},
      {"onto a display at negative coordinates", {{laptop, leftOfLaptop}},
       {10, 10}, -50, 0, {-40, 10}, -50, 0},
      {"below the shorter display: kept on the one it came from", {{laptop, rightOfLaptop}},
       {1500, 1000}, -100, 0, {1440, 1000}, -100, 0},
      {"past every edge of the second display", {{laptop, rightOfLaptop}},
       {1500, 500}, 5000, 5000, {3359, 1079}, 5000, 5000},
      {"from off every display: into the first of the list", {{rightOfLaptop, laptop}},
       {5000, 5000}, 10, 0, {3359, 1079}, 10, 0},
      {"no active display: the main display's bounds", none,
       {10, 10}, 5000, -5000, {1439, 0}, 5000, -5000},
      {"delta rounded half away from zero", {}, {100, 100}, 2.5, -2.5, {102.5, 97.5}, 3, -3},
      {"infinite deltas saturate", {}, {100, 100}, inf, -inf, {1439, 0}, int64Max, int64Min},
      {"huge deltas saturate", {}, {100, 100}, -1e300, 1e19, {0, 899}, int64Min, int64Max},
      {"not a number moves nothing", {}, {100, 100}, nan, 5, {100, 105}, 0, 5},
  };
  // clang-format on
  for (const auto& c : cases) {
    InputRig rig;
    rig.displays.setActiveDisplays(c.displays);
    rig.poster.setCursorLocation(c.from);
    rig.injector.moveBy(c.dx, c.dy, rig.peer);
    EXPECT_EQ(rig.take(), std::vector<InputEvent>{moved(c.target, c.deltaX, c.deltaY)}) << c.name;
  }
}

TEST(PointerInjectionTest, PostedPointIsTheBaseForHalfASecond) {
  InputRig rig;
  rig.poster.setCursorLocation(DisplayPoint{100, 100});
  rig.injector.moveBy(10, 0, rig.peer);

  // The desktop lags: its cursor has not caught up 0.1 s later.
  rig.poster.setCursorLocation(DisplayPoint{100, 100});
  rig.clock.advance(seconds(0.1));
  // Starts from the posted 110 and not from the cursor's 100, which gives 120. Otherwise quick
  // moves would be lost while the desktop lags.
  rig.injector.moveBy(10, 0, rig.peer);

  // A local mouse moved it; after 0.6 s of silence the real cursor wins.
  rig.poster.setCursorLocation(DisplayPoint{500, 500});
  rig.clock.advance(seconds(0.6));
  // The last post is 0.6 s old, so the base is the real cursor: 500 + 10 = 510.
  rig.injector.moveBy(10, 0, rig.peer);

  // Exactly half a second is no longer recent.
  rig.poster.setCursorLocation(DisplayPoint{700, 700});
  rig.clock.advance(seconds(0.5));
  // The limit is exclusive: at exactly 0.5 s the cursor at 700 is the base and the target is 710.
  rig.injector.moveBy(10, 0, rig.peer);

  EXPECT_EQ(rig.take(),
            (std::vector<InputEvent>{moved({110, 100}, 10, 0), moved({120, 100}, 10, 0),
                                     moved({510, 500}, 10, 0), moved({710, 700}, 10, 0)}));
}

TEST(PointerInjectionTest, CursorReportsFollowTheSameRuleAndCountMovesPerPeer) {
  InputRig rig;
  const Uuid other = Uuid::random();
  // A reference to the injector's own state, so what the injector does below shows up here.
  PointerState& pointer = *rig.injector.pointer();
  rig.poster.setCursorLocation(std::nullopt);
  EXPECT_EQ(pointer.cursorReport(rig.peer), (PointerState::CursorReport{{0, 0}, 0}))
      << "an unreadable cursor reports the origin";
  EXPECT_FALSE(pointer.posted());

  rig.injector.moveBy(30, 40, rig.peer);
  // Virtual time stands still between calls, so this is also the time of the next two moves.
  const TimePoint postedAt = rig.clock.now();
  rig.injector.moveTo(0, 0, rig.peer);
  rig.injector.moveBy(1, 1, other);
  rig.clock.advance(seconds(0.2));
  // Clicks, buttons and scrolls move nothing and count nothing.
  rig.injector.click(MouseButton::left, 1, rig.peer);
  rig.injector.setButton(MouseButton::left, true, rig.peer);
  rig.injector.setButton(MouseButton::left, false, rig.peer);
  rig.injector.scroll(0, 5, ScrollPhase::changed, rig.peer);
  // The posted point is the other peer's, (0, 0) plus (1, 1). Its time is unchanged by the clicks
  // and the scroll 0.2 s later, so those do not extend the half second.
  EXPECT_EQ(pointer.posted(), (PointerState::Posted{{1, 1}, postedAt}));
  EXPECT_EQ(pointer.cursorReport(rig.peer), (PointerState::CursorReport{{1, 1}, 2}));
  EXPECT_EQ(pointer.cursorReport(other), (PointerState::CursorReport{{1, 1}, 1}));

  rig.poster.setCursorLocation(DisplayPoint{300, 200});
  rig.clock.advance(seconds(0.4));
  // 0.2 s + 0.4 s since the last move is past the limit, so the real cursor is reported. Had the
  // clicks renewed the time, only 0.4 s would have gone by and (1, 1) would still be the answer.
  EXPECT_EQ(pointer.cursorReport(rig.peer), (PointerState::CursorReport{{300, 200}, 2}));
  pointer.forget(rig.peer);
  EXPECT_EQ(pointer.cursorReport(rig.peer).applied, 0);
  EXPECT_EQ(pointer.applied(other), 1);
}

TEST(PointerInjectionTest, AbsoluteMovesAreFractionsOfTheMainDisplay) {
  struct Case {
    // Fractions are limited to 0 through 1 and scaled by the size less one, so 1 lands on the last
    // point: 100 + 1439 = 1539. The middle is 100 + 0.5 * 1439 = 819.5. Not-a-number is taken as
    // 0.
    double x, y;
    DisplayPoint target;
  };
  // A main display away from the origin, beside another one that the clamp never sees.
  const Case cases[] = {
      {0, 0, {100, 50}},          {1, 1, {1539, 949}},    {-3, 7, {100, 949}},
      {0.5, 0.5, {819.5, 499.5}}, {nan, inf, {100, 949}}, {-inf, 1e300, {100, 949}},
  };
  for (const auto& c : cases) {
    InputRig rig({100, 50, 1440, 900});
    rig.poster.setCursorLocation(DisplayPoint{1000, 0});
    rig.injector.moveTo(c.x, c.y, rig.peer);
    const auto events = rig.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, InputEventType::mouseMoved);
    EXPECT_EQ(events[0].location, c.target) << c.x << " " << c.y;
    EXPECT_EQ(rig.injector.pointer()->applied(rig.peer), 1);
  }
  // The delta runs from the base point, rounded half away from zero.
  InputRig rig({100, 50, 1440, 900});
  rig.poster.setCursorLocation(DisplayPoint{1000, 0});
  rig.injector.moveTo(0.5, 0.5, rig.peer);
  // 819.5 - 1000 = -180.5 becomes -181, and 499.5 - 0 becomes 500.
  EXPECT_EQ(rig.take(), std::vector<InputEvent>{moved({819.5, 499.5}, -181, 500)});
}

TEST(PointerInjectionTest, ClickCountsAreLimitedToOneToThree) {
  struct Case {
    std::int64_t count;
    std::int64_t posted;
  };
  // The 64-bit extremes make sure the count is limited before it can be narrowed.
  const Case cases[] = {{0, 1}, {-1, 1}, {1, 1},        {2, 2},
                        {3, 3}, {9, 3},  {int64Min, 1}, {int64Max, 3}};
  for (const auto& c : cases) {
    InputRig rig;
    rig.poster.setCursorLocation(DisplayPoint{5, 6});
    rig.injector.click(MouseButton::right, c.count, rig.peer);
    EXPECT_EQ(rig.take(),
              (std::vector<InputEvent>{pressed(InputEventType::rightMouseDown, {5, 6}, 1, c.posted),
                                       pressed(InputEventType::rightMouseUp, {5, 6}, 1, c.posted)}))
        << c.count;
  }
}

TEST(PointerInjectionTest, MovesWhileAButtonIsHeldAreDragsOfIt) {
  struct Case {
    MouseButton button;
    std::int32_t number;
    InputEventType down, dragged, up;
  };
  // The middle button has no event types of its own: it uses the "other" ones, and the number 2
  // tells which button is meant.
  const Case cases[] = {
      {MouseButton::left, 0, InputEventType::leftMouseDown, InputEventType::leftMouseDragged,
       InputEventType::leftMouseUp},
      {MouseButton::right, 1, InputEventType::rightMouseDown, InputEventType::rightMouseDragged,
       InputEventType::rightMouseUp},
      {MouseButton::middle, 2, InputEventType::otherMouseDown, InputEventType::otherMouseDragged,
       InputEventType::otherMouseUp},
  };
  for (const auto& c : cases) {
    InputRig rig;
    rig.poster.setCursorLocation(DisplayPoint{10, 10});
    rig.injector.setButton(c.button, true, rig.peer);
    rig.injector.moveBy(1, 0, rig.peer);
    rig.injector.moveBy(1, 0, rig.peer);
    rig.injector.moveBy(1, 0, rig.peer);
    rig.injector.setButton(c.button, false, rig.peer);
    rig.injector.moveBy(1, 0, rig.peer);
    // Presses and releases carry click state 1, drags carry 0. The release is posted at (13, 10),
    // the last posted point, although the fake cursor still stands at (10, 10). After it nothing
    // is held, so the last move is a plain one.
    EXPECT_EQ(rig.take(), (std::vector<InputEvent>{
                              pressed(c.down, {10, 10}, c.number, 1),
                              pointerEvent(c.dragged, {11, 10}, c.number, 1, 0),
                              pointerEvent(c.dragged, {12, 10}, c.number, 1, 0),
                              pointerEvent(c.dragged, {13, 10}, c.number, 1, 0),
                              pressed(c.up, {13, 10}, c.number, 1),
                              moved({14, 10}, 1, 0),
                          }));
  }
}

TEST(PointerInjectionTest, HeldButtonBookkeeping) {
  InputRig rig;
  rig.poster.setCursorLocation(DisplayPoint{10, 10});

  // A click first releases the held button.
  rig.injector.setButton(MouseButton::right, true, rig.peer);
  rig.injector.click(MouseButton::left, 2, rig.peer);
  rig.injector.moveBy(1, 0, rig.peer);
  // The right button comes up before the left click starts, and the release has click state 1, not
  // the click's 2. The click leaves nothing held, so the move is no drag.
  EXPECT_EQ(rig.take(), (std::vector<InputEvent>{
                            pressed(InputEventType::rightMouseDown, {10, 10}, 1, 1),
                            pressed(InputEventType::rightMouseUp, {10, 10}, 1, 1),
                            pressed(InputEventType::leftMouseDown, {10, 10}, 0, 2),
                            pressed(InputEventType::leftMouseUp, {10, 10}, 0, 2),
                            moved({11, 10}, 1, 0),
                        }));

  // A second press replaces the first without releasing it; any release clears it.
  rig.injector.setButton(MouseButton::left, true, rig.peer);
  rig.injector.setButton(MouseButton::middle, true, rig.peer);
  rig.injector.moveBy(1, 0, rig.peer);
  rig.injector.setButton(MouseButton::left, false, rig.peer);
  rig.injector.moveBy(1, 0, rig.peer);
  const auto events = rig.take();
  // Two presses, a drag, one release and a move: a release added for the replaced button would
  // make six.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2].type, InputEventType::otherMouseDragged);
  EXPECT_EQ(events[3].type, InputEventType::leftMouseUp);
  EXPECT_EQ(events[4].type, InputEventType::mouseMoved);

  // A press the desktop refuses holds nothing; a refused move does not become the base
  // point, but still counts as handled.
  rig.poster.setRefusing(true);
  rig.injector.setButton(MouseButton::left, true, rig.peer);
  rig.injector.moveBy(100, 0, rig.peer);
  rig.poster.setRefusing(false);
  rig.poster.setCursorLocation(DisplayPoint{500, 500});
  rig.injector.moveBy(1, 0, rig.peer);
  // The base is still (13, 10): the refused move did not change it, and no time has passed that
  // would let the cursor at (500, 500) take over. A plain move also shows that the refused press
  // was not held.
  EXPECT_EQ(rig.take(), std::vector<InputEvent>{moved({14, 10}, 1, 0)});
  // One move after the click, two around the release, the refused one and the last one make five.
  EXPECT_EQ(rig.injector.pointer()->applied(rig.peer), 5);
}

}  // namespace
}  // namespace tapdeck::testing

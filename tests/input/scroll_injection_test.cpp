/*
 * Feeds scroll gestures to an InputRig's injector and compares the wheel events it posts with
 * tables. A case pairs Steps, the pixel deltas and phase of one call each, with Wheels, the
 * numbers expected in the event for that call; scrollEvent makes a full event of them. The steps
 * of a case share one rig, because the fraction one call leaves is added to the next.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "input/input_rig.hpp"

namespace tapdeck::testing {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

struct Step {
  double dx, dy;
  ScrollPhase phase;
};

// wheel1 is vertical and wheel2 horizontal, the reverse of dx, dy in Step. A gesture's phase
// leaves momentumPhase 0, and a momentum phase leaves scrollPhase 0.
struct Wheels {
  std::int32_t wheel1, wheel2, scrollPhase, momentumPhase;
};

InputEvent scrollEvent(const Wheels& w) {
  InputEvent e;
  e.type = InputEventType::scrollWheel;
  e.wheel1 = w.wheel1;
  e.wheel2 = w.wheel2;
  e.continuous = true;
  e.scrollPhase = w.scrollPhase;
  e.momentumPhase = w.momentumPhase;
  return e;
}

TEST(ScrollInjectionTest, WholePixelsAreSentAndFractionsCarriedUntilTheGestureEnds) {
  using P = ScrollPhase;
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<Wheels> events;
  };
  // Totals are cut towards zero: -2.7 sends -2 and keeps -0.7, then -0.4 makes -1.1 and sends -1.
  // A step without a whole pixel still posts an event, with zero wheels. In the momentum case a
  // kept 0.9 would make 1.1 of the later 0.2 and send 1.
  const Case cases[] = {
      {"slow scrolling adds up",
       {{0, 0.3, P::changed}, {0, 0.3, P::changed}, {0, 0.3, P::changed}, {0, 0.3, P::changed}},
       {{0, 0, 2, 0}, {0, 0, 2, 0}, {0, 0, 2, 0}, {1, 0, 2, 0}}},
      {"negative fractions carry their sign",
       {{0, -2.7, P::changed}, {0, -0.4, P::changed}, {0, -0.85, P::changed}},
       {{-2, 0, 2, 0}, {-1, 0, 2, 0}, {0, 0, 2, 0}}},
      {"the end sends its whole part, then forgets the fraction",
       {{0, 0.6, P::began}, {0, 0.5, P::ended}, {0, 0.5, P::changed}},
       {{0, 0, 1, 0}, {1, 0, 4, 0}, {0, 0, 2, 0}}},
      {"the end of momentum forgets it too",
       {{0.9, 0, P::momentumBegan}, {0, 0, P::momentumEnded}, {0.2, 0, P::momentum}},
       {{0, 0, 0, 1}, {0, 0, 0, 3}, {0, 0, 0, 2}}},
      {"horizontal goes to the second wheel",
       {{-3.5, 0, P::changed}, {-0.5, 0, P::changed}},
       {{0, -3, 2, 0}, {0, -1, 2, 0}}},
      {"every phase",
       {{0, 1, P::began},
        {0, 1, P::changed},
        {0, 1, P::ended},
        {0, 1, P::momentumBegan},
        {0, 1, P::momentum},
        {0, 1, P::momentumEnded}},
       {{1, 0, 1, 0}, {1, 0, 2, 0}, {1, 0, 4, 0}, {1, 0, 0, 1}, {1, 0, 0, 2}, {1, 0, 0, 3}}},
      {"infinite totals saturate and carry nothing",
       {{-infinity, infinity, P::changed}, {0.5, 0.5, P::changed}, {0.5, 0.5, P::changed}},
       {{int32Max, int32Min, 2, 0}, {0, 0, 2, 0}, {1, 1, 2, 0}}},
      {"beyond 32 bits saturates",
       {{3e9, -1e12, P::changed}, {1, 1, P::changed}},
       {{int32Min, int32Max, 2, 0}, {1, 1, 2, 0}}},
      {"not a number scrolls nothing",
       {{0, 0.7, P::changed}, {notANumber, notANumber, P::changed}, {0, 0.7, P::changed}},
       {{0, 0, 2, 0}, {0, 0, 2, 0}, {1, 0, 2, 0}}},
  };
  for (const auto& c : cases) {
    // A new rig per case, so that no fraction leaks into the next one.
    InputRig rig;
    for (const auto& step : c.steps) rig.injector.scroll(step.dx, step.dy, step.phase, rig.peer);
    std::vector<InputEvent> expected;
    for (const auto& w : c.events) expected.push_back(scrollEvent(w));
    EXPECT_EQ(rig.take(), expected) << c.name;
  }
}

// The first 0.6 counts although its event is refused, so the second makes 1.2 and sends 1.
TEST(ScrollInjectionTest, ARefusedEventStillMovesTheRemainder) {
  InputRig rig;
  rig.poster.setRefusing(true);
  rig.injector.scroll(0, 0.6, ScrollPhase::changed, rig.peer);
  rig.poster.setRefusing(false);
  rig.injector.scroll(0, 0.6, ScrollPhase::changed, rig.peer);
  EXPECT_EQ(rig.take(), std::vector<InputEvent>{scrollEvent({1, 0, 2, 0})});
}

}  // namespace
}  // namespace tapdeck::testing

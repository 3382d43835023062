#include "platform/x11/input/scroll_clicks.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tapdeck {
namespace {

// The accumulation itself is checked against a real server in tests/x11; here, what only
// extreme deltas reach.
TEST(ScrollClicksTest, ExtremeDeltasAreCappedPerEventAndNotCarried) {
  constexpr auto most = std::numeric_limits<std::int32_t>::max();
  constexpr auto least = std::numeric_limits<std::int32_t>::min();
  constexpr auto cap = ScrollClicks::maxClicksPerEvent;
  ScrollClicks clicks;
  EXPECT_EQ(clicks.add(most, least, 1, 0), (ScrollClicks::Clicks{cap, -cap}));
  EXPECT_EQ(clicks.add(least, most, 2, 0), (ScrollClicks::Clicks{-cap, cap}));
  // What was cut off is gone: only the sub-click rest is carried.
  EXPECT_EQ(clicks.add(0, 0, 2, 0), (ScrollClicks::Clicks{0, 0}));
}

}  // namespace
}  // namespace tapdeck

#include "platform/x11/input/scroll_clicks.hpp"

#include <algorithm>

namespace tapdeck {
namespace {

constexpr std::int32_t phaseBegan = 1;
constexpr std::int32_t momentumBegan = 1;

// Whole clicks out of carry, which keeps the signed rest.
std::int64_t takeClicks(std::int64_t& carry) {
  const std::int64_t clicks = carry / ScrollClicks::pixelsPerClick;  // toward zero
  carry -= clicks * ScrollClicks::pixelsPerClick;
  return std::clamp(clicks, -ScrollClicks::maxClicksPerEvent, ScrollClicks::maxClicksPerEvent);
}

}  // namespace

ScrollClicks::Clicks ScrollClicks::add(std::int32_t vertical, std::int32_t horizontal,
                                       std::int32_t scrollPhase, std::int32_t momentumPhase) {
  if (scrollPhase == phaseBegan || momentumPhase == momentumBegan) {
    vertical_ = 0;
    horizontal_ = 0;
  }
  // 64-bit sums of 32-bit deltas and a carry below one click cannot overflow.
  vertical_ += vertical;
  horizontal_ += horizontal;
  return Clicks{takeClicks(vertical_), takeClicks(horizontal_)};
}

}  // namespace tapdeck

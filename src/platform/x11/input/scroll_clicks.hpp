#pragma once

#include <cstdint>

namespace tapdeck {

// Turns the whole-pixel deltas of continuous scroll events into wheel clicks, carrying what
// is left over to the next event so that slow scrolling still moves. The carry starts afresh
// when a finger gesture or its momentum begins, so a new gesture never inherits an old one's
// leftover.
//
// Signs follow the posted events: a positive vertical delta scrolls up (the content moves
// down, as under a finger pulling it down), so it becomes button 4; a positive horizontal
// delta scrolls left, button 6.
//
// Pixels per click: no GTK or Qt application was at hand to measure against, so the value
// comes from what one wheel click scrolls in the common toolkits (Qt: three lines, about 50
// to 60 px of text; GTK 3: the page height to the power 2/3, about 60 to 90 px; browsers:
// about 50 to 100 px). A little less than those keeps content from lagging behind a slow
// finger, while a fast flick still moves about as far as the finger did.
class ScrollClicks {
 public:
  static constexpr std::int64_t pixelsPerClick = 40;
  // An event is never turned into more clicks than this (the rest is dropped, not carried):
  // a flick's largest events stay within a few hundred pixels, and absurd deltas must not
  // become millions of button presses.
  static constexpr std::int64_t maxClicksPerEvent = 50;

  struct Clicks {
    std::int64_t up = 0;    // negative: down
    std::int64_t left = 0;  // negative: right

    friend bool operator==(const Clicks&, const Clicks&) = default;
  };

  // vertical: the event's wheel1, horizontal: its wheel2; the phases as the event carries
  // them (scroll phase 1 and momentum phase 1 begin a gesture).
  Clicks add(std::int32_t vertical, std::int32_t horizontal, std::int32_t scrollPhase,
             std::int32_t momentumPhase);

 private:
  std::int64_t vertical_ = 0;
  std::int64_t horizontal_ = 0;
};

}  // namespace tapdeck

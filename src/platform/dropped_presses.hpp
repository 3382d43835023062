#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "platform/input_events.hpp"

namespace tapdeck {

// Dropping a phone's queued input must not leave a key or a button held: walking the queued
// events of that phone in order, a release (key up, button up, media key up) stays queued
// unless its press was dropped before it; everything else goes. One walk per drop.
class DroppedPresses {
 public:
  // Whether event, the next queued event of the input being dropped, stays queued.
  bool keeps(const InputEvent& event);

 private:
  enum class Kind : std::uint8_t { key, button, media };
  std::set<std::pair<Kind, std::int64_t>> dropped_;
};

}  // namespace tapdeck

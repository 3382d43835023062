#pragma once

#include <vector>

namespace tapdeck {

// A rectangle in points, in the global display space in which pointer events are posted
// and displays are captured (the main display's origin is 0,0 where the system fixes it so;
// on X11 it is wherever the primary output sits in the root window).
struct DisplayBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const DisplayBounds&, const DisplayBounds&) = default;
};

// Safe to use from any thread.
class DisplayInfo {
 public:
  virtual ~DisplayInfo() = default;

  virtual DisplayBounds mainDisplayBounds() const = 0;
  // Every active display, in the desktop's order (the main one need not be first); empty
  // when there is none.
  virtual std::vector<DisplayBounds> activeDisplays() const { return {mainDisplayBounds()}; }
};

}  // namespace tapdeck

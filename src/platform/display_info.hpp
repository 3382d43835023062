#pragma once

namespace tapdeck {

// A rectangle in the global display space, in points, origin at the top left of the
// main display.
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
};

}  // namespace tapdeck

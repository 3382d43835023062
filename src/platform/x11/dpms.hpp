#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/display_power.hpp"
#include "platform/x11/display.hpp"

namespace tapdeck {

// Blanks the display through the X server's DPMS extension, enabling DPMS first where it is
// off (a forced level needs it). One connection, kept for the life of this object; a server
// that comes up later counts. Thread-safe.
class X11Dpms final : public DisplayPower {
 public:
  explicit X11Dpms(const X11Display& display);

  std::string blankNow() override;

 private:
  std::mutex mutex_;
  X11Link link_;
};

}  // namespace tapdeck

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/accessibility_trust.hpp"
#include "platform/x11/display.hpp"

namespace tapdeck {

// On X11 nothing needs granting: input can be posted wherever the server offers the XTEST
// extension, except in a Wayland session, where only programs running under X would see it.
// The answer is read on one connection kept for the life of this object; a server that goes
// away reads as untrusted, and one that comes up later (again) counts. Thread-safe.
class X11AccessibilityTrust final : public AccessibilityTrust {
 public:
  // waylandSession: nothing to ask the environment (XDG_SESSION_TYPE, WAYLAND_DISPLAY).
  // openHelp: what openSettings() does (empty: nothing).
  explicit X11AccessibilityTrust(const X11Display& display,
                                 std::optional<bool> waylandSession = std::nullopt,
                                 std::function<void()> openHelp = {});

  bool isTrusted() override;
  InputAccessProblem problem() override;
  // There is no prompt to show: answers like isTrusted().
  bool requestTrust() override;
  // There are no settings to open: calls openHelp, which the assembly points at the help on
  // what this desktop lacks.
  void openSettings() override;

 private:
  const std::function<void()> openHelp_;
  std::mutex mutex_;
  X11Link link_;
  const bool waylandSession_;
};

// True when the environment says that the desktop session runs on Wayland.
bool isWaylandSession();

// True when an X server answers on display and offers XTEST.
bool x11OffersInputInjection(const X11Display& display);

}  // namespace tapdeck

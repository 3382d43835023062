#pragma once

#include <string_view>

namespace tapdeck {

// What a desktop can be asked to do with its session and its power.
enum class DesktopPowerAction { lock, displaySleep, sleep, logOut, restart, shutDown };

// The action's name in logs and event logs: "lock", "displaySleep", ...
std::string_view nameOf(DesktopPowerAction action);

// Carries out power actions on this computer. Main thread; returns at once. Whether the
// session-ending actions are allowed is the caller's decision; failures are only logged.
class DesktopPowerActions {
 public:
  virtual ~DesktopPowerActions() = default;

  virtual void perform(DesktopPowerAction action) = 0;
};

}  // namespace tapdeck

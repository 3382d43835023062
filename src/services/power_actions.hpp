#pragma once

#include "platform/desktop_power_actions.hpp"
#include "protocol/client_enums.hpp"

namespace tapdeck {

// The desktop's action for a phone's request.
DesktopPowerAction desktopPowerAction(PowerAction action);

// Carries out a phone's power actions with the desktop's. Main thread. Whether the
// session-ending actions are allowed is the caller's decision; failures are not reported.
// Without desktop power actions (a platform that has none) nothing is carried out: the first
// request says so in the log, later ones are noted at debug level.
class PowerActions {
 public:
  // desktop may be null; else it must outlive this object.
  explicit PowerActions(DesktopPowerActions* desktop) : desktop_(desktop) {}

  void perform(PowerAction action);

 private:
  DesktopPowerActions* desktop_;
  bool announced_ = false;
};

}  // namespace tapdeck

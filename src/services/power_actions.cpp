/*
 * Translates a phone's power request into the desktop's own action and passes it on, or logs it
 * where the desktop has none.
 */
#include "services/power_actions.hpp"

#include "core/log.hpp"

namespace tapdeck {

DesktopPowerAction desktopPowerAction(PowerAction action) {
  switch (action) {
    case PowerAction::lock:
      return DesktopPowerAction::lock;
    case PowerAction::displaySleep:
      return DesktopPowerAction::displaySleep;
    case PowerAction::sleep:
      return DesktopPowerAction::sleep;
    case PowerAction::logOut:
      return DesktopPowerAction::logOut;
    case PowerAction::restart:
      return DesktopPowerAction::restart;
    case PowerAction::shutDown:
      return DesktopPowerAction::shutDown;
  }
  // Reached only by a value outside the enumerators above; it falls back to locking, which ends no
  // session.
  return DesktopPowerAction::lock;
}

void PowerActions::perform(PowerAction action) {
  if (desktop_ != nullptr) return desktop_->perform(desktopPowerAction(action));
  auto log = logger("services");
  if (!announced_) {
    // Kept per object, so a new PowerActions warns once again.
    announced_ = true;
    log->warn("this desktop has no power actions: {} not carried out", rawValue(action));
    return;
  }
  log->debug("this desktop has no power actions: {} not carried out", rawValue(action));
}

}  // namespace tapdeck

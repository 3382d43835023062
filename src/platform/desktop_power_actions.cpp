/*
 * Maps each power action to a string literal, so the returned view stays valid for the whole run;
 * a value outside the enum gives "unknown".
 */
#include "platform/desktop_power_actions.hpp"

namespace tapdeck {

std::string_view nameOf(DesktopPowerAction action) {
  switch (action) {
    case DesktopPowerAction::lock:
      return "lock";
    case DesktopPowerAction::displaySleep:
      return "displaySleep";
    case DesktopPowerAction::sleep:
      return "sleep";
    case DesktopPowerAction::logOut:
      return "logOut";
    case DesktopPowerAction::restart:
      return "restart";
    case DesktopPowerAction::shutDown:
      return "shutDown";
  }
  return "unknown";
}

}  // namespace tapdeck

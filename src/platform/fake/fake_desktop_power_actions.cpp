/*
 * Records each action in memory first, then writes it to the event log if one was given.
 */
#include "platform/fake/fake_desktop_power_actions.hpp"

#include <string>

namespace tapdeck {

void FakeDesktopPowerActions::perform(DesktopPowerAction action) {
  performed.push_back(action);
  if (log_) {
    log_->write(
        nlohmann::ordered_json{{"event", "power"}, {"action", std::string(nameOf(action))}});
  }
}

}  // namespace tapdeck

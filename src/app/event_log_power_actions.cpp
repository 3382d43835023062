/*
 * Turns each power action into one event log entry carrying the action's raw value.
 */
#include "app/event_log_power_actions.hpp"

#include <string>

namespace tapdeck {

void EventLogPowerActions::perform(PowerAction action) {
  log_->write(
      nlohmann::ordered_json{{"event", "power"}, {"action", std::string(rawValue(action))}});
}

}  // namespace tapdeck

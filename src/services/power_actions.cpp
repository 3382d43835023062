#include "services/power_actions.hpp"

#include "core/log.hpp"

namespace tapdeck {

void PlaceholderPowerActions::perform(PowerAction action) {
  auto log = logger("services");
  if (!announced_) {
    announced_ = true;
    log->warn("power actions are not built yet: {} not carried out", rawValue(action));
    return;
  }
  log->debug("power actions are not built yet: {} not carried out", rawValue(action));
}

}  // namespace tapdeck

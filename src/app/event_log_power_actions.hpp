#pragma once

#include <memory>

#include "platform/fake/event_log.hpp"
#include "services/power_actions.hpp"

namespace tapdeck {

// The fake backend's power actions: each one carried out is a line in the event log,
// {"event":"power","action":"lock"}; nothing happens to the computer.
class EventLogPowerActions final : public PowerActions {
 public:
  explicit EventLogPowerActions(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}

  void perform(PowerAction action) override;

 private:
  std::shared_ptr<EventLog> log_;
};

}  // namespace tapdeck

#pragma once

#include <memory>
#include <vector>

#include "platform/desktop_power_actions.hpp"
#include "platform/fake/event_log.hpp"

namespace tapdeck {

// The fake backend's power actions: each one is recorded and, with an event log, written as a
// line {"event":"power","action":"lock"}; nothing happens to the computer.
class FakeDesktopPowerActions final : public DesktopPowerActions {
 public:
  explicit FakeDesktopPowerActions(std::shared_ptr<EventLog> log = nullptr)
      : log_(std::move(log)) {}

  void perform(DesktopPowerAction action) override;

  std::vector<DesktopPowerAction> performed;

 private:
  std::shared_ptr<EventLog> log_;
};

}  // namespace tapdeck

/*
 * Runs PowerActions against a fake desktop that records what it was asked to do, and against no
 * desktop at all. The first case compares the whole recording with a table, the second counts
 * captured log lines.
 */
#include "services/power_actions.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_desktop_power_actions.hpp"
#include "support/log_capture.hpp"

namespace tapdeck {
namespace {

TEST(PowerActionsTest, EachPhoneActionIsTheDesktopsNamesake) {
  const std::pair<PowerAction, DesktopPowerAction> cases[] = {
      {PowerAction::lock, DesktopPowerAction::lock},
      {PowerAction::displaySleep, DesktopPowerAction::displaySleep},
      {PowerAction::sleep, DesktopPowerAction::sleep},
      {PowerAction::logOut, DesktopPowerAction::logOut},
      {PowerAction::restart, DesktopPowerAction::restart},
      {PowerAction::shutDown, DesktopPowerAction::shutDown},
  };
  FakeDesktopPowerActions desktop;
  PowerActions actions(&desktop);
  std::vector<DesktopPowerAction> expected;
  for (const auto& [phone, desktopAction] : cases) {
    actions.perform(phone);
    expected.push_back(desktopAction);
  }
  // Comparing whole vectors checks order and count too, so a dropped, repeated or swapped action
  // fails.
  EXPECT_EQ(desktop.performed, expected);
}

TEST(PowerActionsTest, WithoutDesktopActionsNothingHappensAndTheFirstRequestIsAWarning) {
  testing::LogCapture log("services");
  const auto level = logger("services")->level();
  // Debug level lets messages below warning reach the capture. The logger outlives this test,
  // hence the saved level put back at the end; EXPECT failures do not return early, so that line
  // still runs.
  logger("services")->set_level(spdlog::level::debug);
  PowerActions actions(nullptr);
  actions.perform(PowerAction::restart);
  actions.perform(PowerAction::lock);
  EXPECT_EQ(log.linesWith("[warning] this desktop has no power actions: restart"), 1);
  EXPECT_EQ(log.linesWith("no power actions: lock not carried out"), 1);
  // Together with the two counts above, this shows that the lock request was logged below or
  // beside warning level.
  EXPECT_EQ(log.linesWith("[warning]"), 1);
  logger("services")->set_level(level);
}

}  // namespace
}  // namespace tapdeck

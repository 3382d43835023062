#include "platform/linux/platform.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_display_info.hpp"
#include "platform/xdg_fixture.hpp"
#include "support/log_capture.hpp"
#if TAPDECK_HAVE_X11
#include "platform/x11/accessibility_trust.hpp"
#endif

namespace tapdeck {
namespace {

// A display name no X server answers at.
std::string absentDisplay() {
  for (int number = 900; number < 1000; ++number) {
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
      return ":" + std::to_string(number);
    }
  }
  return ":999";
}

class LinuxPlatformTest : public testing::XdgTest {};

TEST_F(LinuxPlatformTest, WithoutAnXServerFallsBackAndStoresUnderTheXdgDirectories) {
  const std::string display = absentDisplay();
  EXPECT_FALSE(x11ServerReachable(display));
#if TAPDECK_HAVE_X11
  EXPECT_FALSE(x11OffersInputInjection(X11Display(display)));
#endif

  Platform platform = makeLinuxPlatform({display});
  EXPECT_EQ(platform.display->mainDisplayBounds(), FakeDisplayInfo::defaultBounds);
  if (TAPDECK_HAVE_X11) {
    EXPECT_NE(logText().find("no X server"), std::string::npos);
  }
  EXPECT_FALSE(platform.accessibility->isTrusted());
  EXPECT_FALSE(platform.accessibility->requestTrust());
  // openSettings() opens the README in the desktop's reader: tested against a desktop tree
  // of the test's own (linux_workspace_test), never this machine's reader.
  EXPECT_FALSE(platform.host->appVersion().empty());
  ASSERT_NE(platform.workspace, nullptr);
  EXPECT_NE(platform.advertiser, nullptr);
  EXPECT_EQ(platform.power != nullptr, TAPDECK_HAVE_FREEDESKTOP != 0);

  platform.defaults->setBool("launchedBefore", true);
  ASSERT_TRUE(platform.secrets->add({"svc", "acct", "label", Bytes{1, 2, 3}}).ok());
  ASSERT_TRUE(platform.loginItem->registerItem().ok());
  EXPECT_TRUE(std::filesystem::exists(configHome() / "tapdeck" / "defaults.json"));
  EXPECT_TRUE(std::filesystem::exists(dataHome() / "tapdeck" / "keychain.json"));
  // The autostart entry runs the executable of this very process.
  const auto entry = testing::readFile(configHome() / "autostart" / "tapdeck.desktop");
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(entry.find("Exec=\"" + self + "\"\n"), std::string::npos) << entry;
}

#if TAPDECK_HAVE_X11 && TAPDECK_HAVE_FREEDESKTOP
// Display sleep reaches the X server's DPMS through logind's actions; it touches no bus.
TEST_F(LinuxPlatformTest, DisplaySleepAsksTheXServer) {
  testing::LogCapture log("services");
  {
    Platform platform = makeLinuxPlatform({absentDisplay()});
    platform.power->perform(DesktopPowerAction::displaySleep);
  }  // waits for the action's outcome
  EXPECT_EQ(log.linesWith("power action displaySleep failed: no X server answers"), 1)
      << log.text();
}
#endif

}  // namespace
}  // namespace tapdeck

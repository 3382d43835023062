#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "platform/x11/accessibility_trust.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/display_info.hpp"
#include "support/log_capture.hpp"
#include "support/private_x_server.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using testing::PrivateXServer;

using testing::xvfb;

// The tests stop the server and start it again: a server of their own, so that the tests that
// share DISPLAY are not disturbed.
class X11ReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(xvfb)) GTEST_SKIP() << "needs " << xvfb;
    server_ = std::make_unique<PrivateXServer>(std::nullopt, "640x480");
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not come up";
    display = server_->display();
  }

  // The display as the platform shares it, counting every connection attempt made through
  // it, successful or not.
  X11Display countingDisplay() {
    return X11Display(display, [this](const std::optional<std::string>& name) {
      ++opens;
      return X11Connection::open(name);
    });
  }

  std::unique_ptr<PrivateXServer> server_;
  std::string display;
  int opens = 0;
};

TEST_F(X11ReconnectTest, TrustPollsReuseOneConnection) {
  X11AccessibilityTrust trust(countingDisplay());
  for (int poll = 0; poll < 20; ++poll) EXPECT_TRUE(trust.isTrusted()) << poll;
  EXPECT_TRUE(trust.requestTrust());
  EXPECT_EQ(opens, 1);
}

TEST_F(X11ReconnectTest, LostServerIsLoggedOnceAndTheConnectionsComeBackWithIt) {
  testing::LogCapture log("platform");
  const X11Display x11 = countingDisplay();
  X11AccessibilityTrust trust(x11);
  auto displayInfo = X11DisplayInfo::connect(x11);
  ASSERT_NE(displayInfo, nullptr);
  EXPECT_TRUE(trust.isTrusted());
  EXPECT_EQ(displayInfo->mainDisplayBounds(), (DisplayBounds{0, 0, 640, 480}));

  server_->stop();
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_FALSE(trust.isTrusted()) << poll;
    EXPECT_EQ(displayInfo->mainDisplayBounds(), (DisplayBounds{0, 0, 640, 480})) << poll;
  }
  EXPECT_EQ(log.linesWith("has gone away"), 1) << log.text();
  EXPECT_EQ(log.linesWith("is back"), 0) << log.text();

  // Another server on the same display, of another size: both parts find it.
  server_ = std::make_unique<PrivateXServer>(display, "800x600");
  ASSERT_EQ(server_->display(), display);
  EXPECT_TRUE(trust.isTrusted());
  EXPECT_EQ(displayInfo->mainDisplayBounds(), (DisplayBounds{0, 0, 800, 600}));
  EXPECT_EQ(log.linesWith("has gone away"), 1) << log.text();
  EXPECT_EQ(log.linesWith("is back"), 1) << log.text();

  const int opensWhenBack = opens;
  for (int poll = 0; poll < 5; ++poll) EXPECT_TRUE(trust.isTrusted());
  EXPECT_EQ(opens, opensWhenBack);
}

// The bounds are kept between RandR's change notices: a change must still show.
TEST_F(X11ReconnectTest, DisplaysFollowAScreenSizeChange) {
  if (!std::filesystem::exists("/usr/bin/xrandr")) GTEST_SKIP() << "needs xrandr";
  auto displayInfo = X11DisplayInfo::connect(X11Display(display));
  ASSERT_NE(displayInfo, nullptr);
  const std::vector<DisplayBounds> whole{{0, 0, 640, 480}};
  EXPECT_EQ(displayInfo->activeDisplays(), whole);
  // Xvfb's one output cannot shrink with the screen: xrandr fails, but the screen is smaller
  // and the output goes off, which leaves the root window.
  server_->run("/usr/bin/xrandr", {"--fb", "600x400"});
  const std::vector<DisplayBounds> smaller{{0, 0, 600, 400}};
  for (auto end = std::chrono::steady_clock::now() + 5s;
       displayInfo->activeDisplays() != smaller && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(displayInfo->activeDisplays(), smaller);
  EXPECT_EQ(displayInfo->mainDisplayBounds(), smaller.front());
}

}  // namespace
}  // namespace tapdeck

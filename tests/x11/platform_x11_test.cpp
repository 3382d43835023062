#include <gtest/gtest.h>
#include <xcb/randr.h>

#include <cstdlib>
#include <optional>
#include <ostream>

#include "platform/linux/platform.hpp"
#include "platform/x11/accessibility_trust.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/display_info.hpp"

namespace tapdeck {

void PrintTo(const DisplayBounds& bounds, std::ostream* out) {
  *out << bounds.width << "x" << bounds.height << "+" << bounds.x << "+" << bounds.y;
}

namespace {

// The primary monitor as RandR's monitor list reports it: a second route to the answer
// that the backend reads from the primary output's CRTC.
std::optional<DisplayBounds> primaryMonitor(const X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  auto* reply = xcb_randr_get_monitors_reply(
      c, xcb_randr_get_monitors(c, connection.screen()->root, 1), nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<DisplayBounds> result;
  for (auto monitors = xcb_randr_get_monitors_monitors_iterator(reply); monitors.rem > 0;
       xcb_randr_monitor_info_next(&monitors)) {
    if (monitors.data->primary) {
      result = DisplayBounds{
          static_cast<double>(monitors.data->x), static_cast<double>(monitors.data->y),
          static_cast<double>(monitors.data->width), static_cast<double>(monitors.data->height)};
    }
  }
  std::free(reply);
  return result;
}

// Read-only against the shared server: other tests use the same display at the same time.
class PlatformX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server in DISPLAY";
  }
};

TEST_F(PlatformX11Test, ServerWithXtestCountsAsTrusted) {
  EXPECT_TRUE(x11ServerReachable());
  EXPECT_TRUE(x11OffersInputInjection(X11Display()));
  X11AccessibilityTrust trust(X11Display(), /*wayland=*/false);
  EXPECT_TRUE(trust.isTrusted());
  EXPECT_TRUE(trust.requestTrust());
}

TEST_F(PlatformX11Test, UntrustedInputNamesWhatIsMissing) {
  X11AccessibilityTrust wayland(X11Display(), /*wayland=*/true);
  EXPECT_FALSE(wayland.isTrusted());
  EXPECT_EQ(wayland.problem(), InputAccessProblem::waylandSession);

  X11AccessibilityTrust noServer(X11Display(std::string(":987")), false);
  EXPECT_FALSE(noServer.isTrusted());
  EXPECT_EQ(noServer.problem(), InputAccessProblem::noDisplayServer);
}

TEST_F(PlatformX11Test, MainDisplayBoundsAreThePrimaryMonitorOrTheWholeScreen) {
  auto connection = X11Connection::open(std::nullopt);
  ASSERT_TRUE(connection);
  // Without a primary monitor: the screen size the server announced at connection.
  const DisplayBounds screen =
      primaryMonitor(*connection)
          .value_or(DisplayBounds{0, 0, static_cast<double>(connection->screen()->width_in_pixels),
                                  static_cast<double>(connection->screen()->height_in_pixels)});

  auto queried = queryMainDisplayBounds(*connection);
  ASSERT_TRUE(queried.ok());
  EXPECT_EQ(*queried, screen);

  auto display = X11DisplayInfo::connect(X11Display());
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->mainDisplayBounds(), screen);
}

}  // namespace
}  // namespace tapdeck

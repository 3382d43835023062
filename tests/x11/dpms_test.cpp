#include "platform/x11/dpms.hpp"

#include <gtest/gtest.h>
#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tapdeck {
namespace {

// Whether the X server in $DISPLAY offers DPMS; nothing when none answers.
std::optional<bool> serverHasDpms() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::optional<bool> has;
  if (xcb_connection_has_error(c) == 0) {
    const auto* dpms = xcb_get_extension_data(c, &xcb_dpms_id);
    has = dpms != nullptr && dpms->present;
  }
  xcb_disconnect(c);
  return has;
}

// A display with DPMS would really go dark, so only the answers short of blanking are tried:
// no server, and a server without the extension (Xvfb).
TEST(X11DpmsTest, WhatPreventsBlankingIsToldNotDone) {
  const auto hasDpms = serverHasDpms();
  if (!hasDpms) GTEST_SKIP() << "needs an X server in $DISPLAY (Xvfb)";
  if (*hasDpms) GTEST_SKIP() << "this X server has DPMS; the test wants one without (Xvfb)";
  struct Case {
    std::optional<std::string> display;
    std::string answer;
  };
  const Case cases[] = {
      {std::nullopt, "this X server offers no DPMS"},
      {":987", "no X server answers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display.value_or("$DISPLAY"));
    X11Dpms dpms{X11Display(c.display)};
    EXPECT_EQ(dpms.blankNow(), c.answer);
    // Asked again on the same connection, the answer stays.
    EXPECT_EQ(dpms.blankNow(), c.answer);
  }
}

}  // namespace
}  // namespace tapdeck

/*
 * Decides whether input can be posted through X: a Wayland session rules it out, otherwise the
 * server must be reachable and offer XTEST. The session kind is fixed at construction, while the
 * server is looked at on each call, under the mutex that guards the shared link.
 * x11OffersInputInjection() makes the server check alone, on a connection of its own.
 */
#include "platform/x11/accessibility_trust.hpp"

#include <xcb/xtest.h>

#include <cstdlib>
#include <string_view>

#include "core/log.hpp"

namespace tapdeck {
namespace {

// Asked of the server once per connection; xcb keeps the answer, so polls make no round trip.
bool offersXtest(const X11Connection& connection) {
  const xcb_query_extension_reply_t* extension =
      xcb_get_extension_data(connection.get(), &xcb_test_id);
  // Null means the connection has failed; present is 0 when the server answers but lacks XTEST.
  return extension != nullptr && extension->present != 0;
}

}  // namespace

bool isWaylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // A non-empty XDG_SESSION_TYPE settles it alone: "x11" gives false even with WAYLAND_DISPLAY
  // set.
  if (type != nullptr && *type != '\0') return std::string_view(type) == "wayland";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0';
}

bool x11OffersInputInjection(const X11Display& display) {
  auto connection = display.openConnection();
  return connection && offersXtest(*connection);
}

X11AccessibilityTrust::X11AccessibilityTrust(const X11Display& display,
                                             std::optional<bool> waylandSession,
                                             std::function<void()> openHelp)
    : openHelp_(std::move(openHelp)),
      link_(display.link()),
      waylandSession_(waylandSession.value_or(isWaylandSession())) {}

bool X11AccessibilityTrust::isTrusted() {
  if (waylandSession_) return false;
  std::lock_guard lock(mutex_);
  const X11Connection* connection = link_.get();
  return connection != nullptr && offersXtest(*connection);
}

InputAccessProblem X11AccessibilityTrust::problem() {
  if (waylandSession_) return InputAccessProblem::waylandSession;
  std::lock_guard lock(mutex_);
  // XTEST is not checked here, so noInputExtension means something only after isTrusted() has
  // returned false.
  return link_.get() == nullptr ? InputAccessProblem::noDisplayServer
                                : InputAccessProblem::noInputExtension;
}

bool X11AccessibilityTrust::requestTrust() { return isTrusted(); }

void X11AccessibilityTrust::openSettings() {
  // Nothing to grant on X11: the help says what this desktop lacks and what to do.
  if (openHelp_) openHelp_();
}

}  // namespace tapdeck

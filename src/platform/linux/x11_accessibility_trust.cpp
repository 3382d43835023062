/*
 * Tells whether input can be posted, by looking for the XTEST extension on an X connection.
 * isTrusted() asks over the connection that link_ hands out, whereas x11OffersInputInjection()
 * opens one of its own and closes it on return.
 */
#include "platform/linux/x11_accessibility_trust.hpp"

#include <xcb/xtest.h>

#include "core/log.hpp"

namespace tapdeck {
namespace {

// Asked of the server once per connection; xcb keeps the answer, so polls make no round trip.
bool offersXtest(const X11Connection& connection) {
  // The reply belongs to xcb's cache for this connection and must not be freed.
  const xcb_query_extension_reply_t* extension =
      xcb_get_extension_data(connection.get(), &xcb_test_id);
  return extension != nullptr && extension->present != 0;
}

}  // namespace

bool x11OffersInputInjection(const std::optional<std::string>& displayName) {
  auto connection = X11Connection::open(displayName);
  return connection && offersXtest(*connection);
}

// displayName is passed on without a move because the fallback status, made when the caller gives
// none, reads it too.
X11AccessibilityTrust::X11AccessibilityTrust(std::optional<std::string> displayName,
                                             std::shared_ptr<X11ServerStatus> status,
                                             X11Link::Opener open)
    : link_(displayName,
            status ? std::move(status) : std::make_shared<X11ServerStatus>(displayName),
            std::move(open)) {}

bool X11AccessibilityTrust::isTrusted() {
  // Held until the answer is read, so concurrent calls take turns with link_ and its connection.
  std::lock_guard lock(mutex_);
  const X11Connection* connection = link_.get();
  return connection != nullptr && offersXtest(*connection);
}

bool X11AccessibilityTrust::requestTrust() { return isTrusted(); }

void X11AccessibilityTrust::openSettings() {
  logger("platform")
      ->info(
          "input is posted through the X server's XTEST extension; there is no permission to "
          "grant. Run the host in an X session whose server offers XTEST.");
}

}  // namespace tapdeck

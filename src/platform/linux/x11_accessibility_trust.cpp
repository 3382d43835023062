#include "platform/linux/x11_accessibility_trust.hpp"

#include <xcb/xtest.h>

#include "core/log.hpp"
#include "platform/linux/x11_connection.hpp"

namespace tapdeck {

bool x11OffersInputInjection(const std::optional<std::string>& displayName) {
  auto connection = X11Connection::open(displayName);
  if (!connection) return false;
  const xcb_query_extension_reply_t* extension =
      xcb_get_extension_data(connection->get(), &xcb_test_id);
  return extension != nullptr && extension->present != 0;
}

bool X11AccessibilityTrust::isTrusted() { return x11OffersInputInjection(displayName_); }

bool X11AccessibilityTrust::requestTrust() { return isTrusted(); }

void X11AccessibilityTrust::openSettings() {
  logger("platform")
      ->info(
          "input is posted through the X server's XTEST extension; there is no permission to "
          "grant. Run the host in an X session whose server offers XTEST.");
}

}  // namespace tapdeck

/*
 * Connects to an X server and finds the screen its display name selects, closing the connection on
 * each failure.
 */
#include "platform/linux/x11_connection.hpp"

namespace tapdeck {

std::optional<X11Connection> X11Connection::open(const std::optional<std::string>& displayName) {
  int screenNumber = 0;
  xcb_connection_t* connection =
      xcb_connect(displayName ? displayName->c_str() : nullptr, &screenNumber);
  // xcb_connect never returns null; a failed connection must still be disconnected.
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return std::nullopt;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // For ":0.1" screenNumber is 1, so the iterator advances once.
  for (int index = 0; screens.rem > 0 && index < screenNumber; ++index) {
    xcb_screen_next(&screens);
  }
  // No screen is left when the number lies past the last one.
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return std::nullopt;
  }
  return X11Connection(connection, screens.data);
}

}  // namespace tapdeck

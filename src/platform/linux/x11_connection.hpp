#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>

namespace tapdeck {

// An owned connection to an X server.
class X11Connection {
 public:
  // Nothing when no server answers at displayName (nothing: $DISPLAY).
  static std::optional<X11Connection> open(const std::optional<std::string>& displayName);

  xcb_connection_t* get() const { return connection_.get(); }
  const xcb_screen_t* screen() const { return screen_; }
  bool hasError() const { return xcb_connection_has_error(get()) != 0; }

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };

  X11Connection(xcb_connection_t* connection, const xcb_screen_t* screen)
      : connection_(connection), screen_(screen) {}

  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  const xcb_screen_t* screen_;
};

}  // namespace tapdeck

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/window_list.hpp"
#include "platform/x11/display.hpp"

namespace tapdeck {

// The window manager's list of managed windows (EWMH _NET_CLIENT_LIST) on an X server, kept
// current by a connection and thread of its own. A window's appIds are its WM_CLASS class,
// then its instance; its pid is _NET_WM_PID, only when WM_CLIENT_MACHINE names this computer
// (or is absent); its title _NET_WM_NAME, else WM_NAME; it is no task bar window when it is a
// dock or a desktop or has _NET_WM_STATE_SKIP_TASKBAR. Thread-safe.
class X11WindowList : public WindowList {
 public:
  // Connects to display; nothing when no server answers.
  static std::unique_ptr<X11WindowList> open(const X11Display& display);
};

}  // namespace tapdeck

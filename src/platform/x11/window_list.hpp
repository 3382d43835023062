#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/serial_queue.hpp"
#include "core/subscription.hpp"
#include "platform/x11/display.hpp"

namespace tapdeck {

// A window the window manager manages and that belongs in a task bar.
struct ClientWindow {
  std::uint32_t window = 0;
  std::string wmClassInstance;  // WM_CLASS, first string; empty without WM_CLASS
  std::string wmClassClass;     // WM_CLASS, second string
  // _NET_WM_PID, only when WM_CLIENT_MACHINE names this computer (or is absent).
  std::optional<std::int32_t> pid;
  std::string title;  // _NET_WM_NAME, else WM_NAME; may be empty

  friend bool operator==(const ClientWindow&, const ClientWindow&) = default;
};

// The window manager's list of managed windows (EWMH _NET_CLIENT_LIST) on an X server, kept
// current by a connection and thread of its own. Thread-safe.
class X11ClientList {
 public:
  virtual ~X11ClientList() = default;

  // Connects to display; nothing when no server answers.
  static std::unique_ptr<X11ClientList> open(const X11Display& display);

  // The managed windows in the list's order, without docks, desktops, and windows that ask to
  // be kept out of task bars (_NET_WM_STATE_SKIP_TASKBAR). Empty without a window manager.
  virtual std::vector<ClientWindow> taskbarWindows() const = 0;
  // Calls onChange on queue after each change of the list (a window managed or unmanaged),
  // until the subscription is dropped. Changes close together may arrive as one call.
  virtual Subscription observe(SerialQueue& queue, std::function<void()> onChange) = 0;
};

}  // namespace tapdeck

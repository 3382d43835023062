#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/serial_queue.hpp"
#include "core/subscription.hpp"

namespace tapdeck {

// A window the desktop manages, as the desktop names it.
struct WindowRecord {
  std::uint64_t id = 0;  // the display server's handle (an X window)
  // What the window says it belongs to, in the order a match tries them: on X11 the
  // WM_CLASS class, then its instance; on Wayland the app_id. Never an empty string.
  std::vector<std::string> appIds;
  // The client's process, only when it runs on this computer.
  std::optional<std::int32_t> pid;
  std::string title;  // may be empty
  // False for docks, desktops and windows that ask to be kept out of task bars.
  bool taskbar = true;

  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

// The desktop's managed windows, kept current by the backend (its own connection and
// thread where it needs one). Thread-safe.
class WindowList {
 public:
  virtual ~WindowList() = default;

  // Every managed window in the window manager's order. Empty without a window manager.
  virtual std::vector<WindowRecord> windows() const = 0;
  // Calls onChange on queue after each change of the list (a window managed or let go, or
  // one of its fields but the title changing), until the subscription is dropped. Changes
  // close together may arrive as one call.
  virtual Subscription observe(SerialQueue& queue, std::function<void()> onChange) = 0;
  // Asks the window manager to raise and focus the managed window id, as a task bar would.
  // False when the request could not be sent (no such window, server gone); whether the
  // manager obeys shows only in later events.
  virtual bool activate(std::uint64_t id) = 0;

  // The windows that belong in a task bar, in the list's order.
  std::vector<WindowRecord> taskbarWindows() const {
    auto all = windows();
    std::erase_if(all, [](const WindowRecord& window) { return !window.taskbar; });
    return all;
  }
};

}  // namespace tapdeck

#pragma once

#include <optional>
#include <string>

#include "core/serial_queue.hpp"
#include "platform/platform.hpp"

namespace tapdeck {

struct LinuxPlatformOptions {
  // The X display to use; nothing means $DISPLAY.
  std::optional<std::string> displayName;
  // The main queue: input is posted and long text typed in pieces there, and keyboard layout
  // changes are reported there. It must outlive the platform; without it those parts are
  // left out.
  SerialQueue* mainQueue = nullptr;
};

// The desktop backend: settings and secrets under the XDG directories, an autostart entry
// as login item, trust and display bounds from the X server. Without a reachable X server
// the display falls back to the fake's bounds (with a warning) and trust reads false.
// The workspace lists the desktop entries and the X server's task bar windows. The keys follow the
// server's XKB keymap (with options.mainQueue and an X server).
Platform makeLinuxPlatform(const LinuxPlatformOptions& options = {});

// True when an X server answers at displayName (nothing: $DISPLAY).
bool x11ServerReachable(const std::optional<std::string>& displayName = std::nullopt);

}  // namespace tapdeck

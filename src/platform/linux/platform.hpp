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

// The desktop backend, assembled from the technologies this build has: settings and secrets
// under the XDG directories; from the X server trust, display bounds, input, keys (with
// options.mainQueue), capture, cursor, the window list and DPMS; from the freedesktop services
// the autostart entry as login item, the host's name, the workspace (desktop entries, with the
// X server's task bar windows as running applications) and logind's power actions (outcomes
// logged on options.mainQueue); Avahi's advertiser (else the fake one); libavcodec's encoders.
// Without a reachable X server the display falls back to the fake's bounds (with a warning)
// and trust reads false; a part this build lacks is the fake's, or empty for the screen and
// the power actions.
Platform makeLinuxPlatform(const LinuxPlatformOptions& options = {});

// True when an X server answers at displayName (nothing: $DISPLAY).
bool x11ServerReachable(const std::optional<std::string>& displayName = std::nullopt);

}  // namespace tapdeck

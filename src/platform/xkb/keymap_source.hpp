#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/subscription.hpp"

namespace tapdeck {

// A keyboard as the display server holds it at one moment: its keymap, its group (in the three
// parts XKB keeps, from which each key's effective layout follows), and the XKB rules names
// that describe the physical keyboard. Immutable once made; shared by whoever reads it.
struct XkbKeymapState {
  std::shared_ptr<xkb_keymap> keymap;  // never null
  std::int32_t baseGroup = 0;
  std::int32_t latchedGroup = 0;
  std::int32_t lockedGroup = 0;
  std::string model;    // "pc105"
  std::string layouts;  // one per group, joined by commas: "us,de"
};

// Where a display server's keymap comes from, for what needs only xkbcommon to read it (the
// key translator). The X11 backend watches its server's XKB notifications; a Wayland backend
// takes the keymap its compositor sends. Main thread only: observers are called on the main
// queue.
class KeymapSource {
 public:
  virtual ~KeymapSource() = default;

  // The keymap as last reported; null while there is none (the display server has gone away).
  virtual std::shared_ptr<const XkbKeymapState> keymap() const = 0;
  // Where there is no keymap, tries to reach the display server again now; true once there
  // is one. A keymap found this way is the caller's to read: observers are not told of it.
  virtual bool reach() = 0;
  // Calls onChange once a change of the keymap, the group or the rules names has settled (a
  // burst of changes ends in one call; nothing when they end where they began), and when the
  // server is back with a keymap other than the last reported; until the subscription ends.
  [[nodiscard]] virtual Subscription observe(std::function<void()> onChange) = 0;
};

}  // namespace tapdeck

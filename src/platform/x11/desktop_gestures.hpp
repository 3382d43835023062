#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string_view>
#include <vector>

namespace tapdeck {

// Desktop gestures through the EWMH root window properties that window managers implement.
// Each asks the window manager with a client message to the root window and returns at once;
// false where no EWMH window manager runs (no valid _NET_SUPPORTING_WM_CHECK) or it does not
// announce the property in _NET_SUPPORTED. One round trip or a few each.
class X11DesktopGestures {
 public:
  X11DesktopGestures(xcb_connection_t* connection, xcb_window_t root);

  // Shows the desktop, or the windows again when it is already shown (_NET_SHOWING_DESKTOP).
  bool toggleShowingDesktop();
  // Switches to the workspace step places before (-1) or after (+1) the current one
  // (_NET_CURRENT_DESKTOP); at the first or last one nothing changes, but the gesture still
  // counts as done: the workspaces do not wrap.
  bool switchWorkspace(int step);

 private:
  bool supported(xcb_atom_t property);
  std::optional<std::uint32_t> cardinal(xcb_atom_t property);
  void sendToRoot(xcb_atom_t type, std::uint32_t first);

  xcb_connection_t* const connection_;
  const xcb_window_t root_;
  xcb_atom_t supportingCheck_ = XCB_NONE;
  xcb_atom_t supportedList_ = XCB_NONE;
  xcb_atom_t showingDesktop_ = XCB_NONE;
  xcb_atom_t currentDesktop_ = XCB_NONE;
  xcb_atom_t desktopCount_ = XCB_NONE;
};

// A shortcut in the settings' form: X keysym names joined by "+" ("Super_L+a"). Empty when a
// name is unknown or the text holds none.
std::vector<std::uint32_t> parseKeysymChord(std::string_view text);

}  // namespace tapdeck

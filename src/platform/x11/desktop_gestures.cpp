/*
 * Turns desktop gestures into requests to the window manager, using properties and client messages
 * on the root window. The constructor looks up the atoms once. Each gesture first checks that a
 * live window manager announces the property, then reads the current state, works out the new
 * value and sends it without waiting for the result. The chord parser at the end stands apart and
 * needs no X connection.
 */
#include "platform/x11/desktop_gestures.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/x11/display.hpp"

namespace tapdeck {

X11DesktopGestures::X11DesktopGestures(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root) {
  xcb_atom_t* atoms[] = {&supportingCheck_, &supportedList_, &showingDesktop_, &currentDesktop_,
                         &desktopCount_};
  const char* names[] = {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_SHOWING_DESKTOP",
                         "_NET_CURRENT_DESKTOP", "_NET_NUMBER_OF_DESKTOPS"};
  xcb_intern_atom_cookie_t cookies[std::size(names)];
  // All the requests go out before the first reply is awaited, so the five names cost about one
  // round trip instead of five. An atom whose reply fails stays XCB_NONE, and supported() then
  // answers false for it.
  for (std::size_t index = 0; index < std::size(names); ++index) {
    cookies[index] = xcb_intern_atom(
        connection, 0, static_cast<std::uint16_t>(strlen(names[index])), names[index]);
  }
  for (std::size_t index = 0; index < std::size(names); ++index) {
    if (auto reply = ownReply(xcb_intern_atom_reply(connection, cookies[index], nullptr))) {
      *atoms[index] = reply->atom;
    }
  }
}

bool X11DesktopGestures::supported(xcb_atom_t property) {
  if (property == XCB_NONE || supportingCheck_ == XCB_NONE) return false;
  // The check window names itself; a stale property of a window manager that has gone
  // names a window that no longer exists.
  auto window = [this](xcb_window_t from) -> xcb_window_t {
    auto reply = ownReply(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, from, supportingCheck_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // Also catches a missing property or one of another type, whose value comes back empty.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
      return XCB_NONE;
    }
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  };
  // The root must name a window and that window must name itself: if the root says 7, window 7
  // must say 7 as well.
  const xcb_window_t check = window(root_);
  if (check == XCB_NONE || window(check) != check) return false;

  // The length counts 4-byte units, so up to 4096 atoms are read.
  auto list = ownReply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, supportedList_, XCB_ATOM_ATOM, 0, 4096),
      nullptr));
  if (!list || list->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
  // The value length is in bytes: 80 bytes are 20 atoms.
  const int count = xcb_get_property_value_length(list.get()) / 4;
  return std::find(atoms, atoms + count, property) != atoms + count;
}

std::optional<std::uint32_t> X11DesktopGestures::cardinal(xcb_atom_t property) {
  auto reply = ownReply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, property, XCB_ATOM_CARDINAL, 0, 1),
      nullptr));
  // An absent value stays distinct from 0, which is a valid answer: the first workspace has number
  // 0.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

void X11DesktopGestures::sendToRoot(xcb_atom_t type, std::uint32_t first) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = root_;
  message.type = type;
  message.data.data32[0] = first;
  message.data.data32[1] = XCB_CURRENT_TIME;
  // The event goes to clients that selected either mask on the root window, which is how a window
  // manager listens for such requests. No reply is awaited, so the flush is what gets the message
  // sent.
  xcb_send_event(connection_, 0, root_,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection_);
}

bool X11DesktopGestures::toggleShowingDesktop() {
  if (!supported(showingDesktop_)) return false;
  // An unreadable state counts as not showing, so the request is then to show the desktop.
  const std::uint32_t showing = cardinal(showingDesktop_).value_or(0);
  sendToRoot(showingDesktop_, showing != 0 ? 0 : 1);
  return true;
}

bool X11DesktopGestures::switchWorkspace(int step) {
  if (!supported(currentDesktop_)) return false;
  const auto current = cardinal(currentDesktop_);
  const auto count = cardinal(desktopCount_);
  if (!current || !count) return false;
  // Signed and wider than the property, so that stepping back from workspace 0 gives -1 and not a
  // huge unsigned number. With 4 workspaces, going on from number 3 gives 4, which is out of
  // range, and no message is sent.
  const std::int64_t target = static_cast<std::int64_t>(*current) + step;
  if (target < 0 || target >= static_cast<std::int64_t>(*count)) return true;
  sendToRoot(currentDesktop_, static_cast<std::uint32_t>(target));
  return true;
}

std::vector<std::uint32_t> parseKeysymChord(std::string_view text) {
  std::vector<std::uint32_t> keysyms;
  while (!text.empty()) {
    const auto plus = text.find('+');
    std::string name(text.substr(0, plus));
    // Drops the name and its plus; min covers the last name, which has none. "Super_L+a" loses 8
    // characters, then 1.
    text.remove_prefix(std::min(text.size(), name.size() + 1));
    if (name.empty()) return {};  // "a++b", "+a": the plus key is named "plus"
    // The exact spelling is tried first because case can matter: "a" and "A" are different
    // keysyms. The second lookup accepts forms such as "super_l".
    xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol) {
      keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
    }
    // One unknown name voids the whole chord, so a caller never gets part of a shortcut.
    if (keysym == XKB_KEY_NoSymbol) return {};
    keysyms.push_back(keysym);
  }
  return keysyms;
}

}  // namespace tapdeck

#pragma once

// A real EWMH window manager (openbox) on a test's private X server.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace tapdeck::testing {

// The windows the window manager lists in _NET_CLIENT_LIST on display's root.
inline std::vector<xcb_window_t> managedWindows(xcb_connection_t* c, xcb_window_t root) {
  static constexpr const char* name = "_NET_CLIENT_LIST";
  auto* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  std::vector<xcb_window_t> windows;
  if (atom == nullptr) return windows;
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
  std::free(atom);
  if (reply != nullptr && reply->format == 32) {
    const auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    windows.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return windows;
}

// Starts openbox on display (its configuration under home, an environment of XDG variables)
// and returns once it manages new windows; nothing when it does not within 20 s. openbox drops
// map requests that come while it still starts up, and shows no sign of having finished: a
// probe window is mapped again until it is taken.
inline std::unique_ptr<ChildProcess> startOpenbox(const std::string& display,
                                                  std::map<std::string, std::string> environment) {
  environment["DISPLAY"] = display;
  auto openbox = std::make_unique<ChildProcess>(
      "/usr/bin/openbox", std::vector<std::string>{"--sm-disable"}, environment);
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  bool managed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int poll = 0; !managed && std::chrono::steady_clock::now() < deadline; ++poll) {
    if (poll % 20 == 0) {
      xcb_map_window(c, probe);
      xcb_flush(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto windows = managedWindows(c, screen->root);
    managed = std::find(windows.begin(), windows.end(), probe) != windows.end();
  }
  xcb_destroy_window(c, probe);
  xcb_flush(c);
  // Gone from the list again, so that the probe never shows up in what a test looks at.
  while (managed && std::chrono::steady_clock::now() < deadline) {
    const auto windows = managedWindows(c, screen->root);
    if (std::find(windows.begin(), windows.end(), probe) == windows.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  xcb_disconnect(c);
  if (!managed) return nullptr;
  return openbox;
}

}  // namespace tapdeck::testing

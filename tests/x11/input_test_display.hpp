#pragma once

// A window on a private X server (support/private_x_server.hpp) for tests that move the
// pointer, type and switch layouts: it records what arrives, decoded the way an XKB client
// decodes it.

#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>
// xcb's XKB header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/private_x_server.hpp"

namespace tapdeck::testing {

// One event as the window saw it.
struct SeenEvent {
  enum class Kind { press, release, motion, keyPress, keyRelease };
  Kind kind;
  int detail = 0;           // button, or keycode
  int x = 0, y = 0;         // root coordinates
  std::uint16_t state = 0;  // modifier and button masks before the event
  xkb_keysym_t keysym = 0;  // keys: as the layout level of the modifiers gives it
  char32_t character = 0;   // key presses: the character typed, 0 for none
};

// A window covering the screen, with the keyboard focus, that records pointer and key
// events. Keys are decoded with a keymap read again after every map change the server
// announces, in the order the events arrive, as a toolkit does.
class RecordingWindow {
 public:
  explicit RecordingWindow(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    std::uint8_t eventBase = 0;
    xkb_x11_setup_xkb_extension(connection_, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr,
                                nullptr, &eventBase, nullptr);
    xkbEvents_ = eventBase;
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    device_ = xkb_x11_get_core_keyboard_device_id(connection_);
    // XkbNewKeyboardNotify and XkbMapNotify, for every part of the map.
    xcb_void_cookie_t select = selectKeyboardEvents();
    std::free(xcb_request_check(connection_, select));
    loadKeymap();

    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {
        1,  // override-redirect: no window manager moves or decorates it
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0,
                      screen_->width_in_pixels, screen_->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window_);
    const std::uint32_t rootMask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(connection_, screen_->root, XCB_CW_EVENT_MASK, rootMask);
    focus();
  }
  ~RecordingWindow() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
    xcb_disconnect(connection_);
  }

  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return screen_->root; }

  void focus() {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  // Reads events until done says so about what was seen, or the time runs out.
  bool waitUntil(const std::function<bool(const std::vector<SeenEvent>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done(seen)) {
      if (!readOne(end)) return false;
    }
    return true;
  }
  // Waits until the root's cardinal property satisfies check, reading events meanwhile. The
  // value is what counts, not a change notice: a window manager also rewrites its properties
  // on its own (while it starts, when it manages a window).
  bool waitForRootCardinal(const std::string& name,
                           const std::function<bool(std::optional<std::uint32_t>)>& check,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (check(rootCardinal(name))) return true;
      if (!readOne(end)) return check(rootCardinal(name));
    }
  }
  std::optional<std::uint32_t> rootCardinal(const std::string& name) {
    auto* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, screen_->root, intern(name), XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    std::optional<std::uint32_t> value;
    if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
      value = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
  }

  // Maps a plain window, which a window manager takes charge of, and waits until it is listed
  // in _NET_CLIENT_LIST: the window manager then runs its event loop.
  bool waitForWindowManager(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const xcb_window_t managed = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, managed, screen_->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    xcb_map_window(connection_, managed);
    xcb_flush(connection_);
    const xcb_atom_t clients = intern("_NET_CLIENT_LIST");
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto* reply = xcb_get_property_reply(
          connection_,
          xcb_get_property(connection_, 0, screen_->root, clients, XCB_ATOM_WINDOW, 0, 1024),
          nullptr);
      bool listed = false;
      if (reply != nullptr) {
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        listed = std::find(windows, windows + count, managed) != windows + count;
      }
      std::free(reply);
      if (listed) return true;
      if (!readOne(end)) return false;
    }
  }

  // The server's core keyboard mapping, for comparing before and after.
  std::vector<xcb_keysym_t> keyboardMapping() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    auto* reply = xcb_get_keyboard_mapping_reply(
        connection_,
        xcb_get_keyboard_mapping(connection_, setup->min_keycode,
                                 setup->max_keycode - setup->min_keycode + 1),
        nullptr);
    std::vector<xcb_keysym_t> keysyms;
    if (reply != nullptr) {
      const xcb_keysym_t* data = xcb_get_keyboard_mapping_keysyms(reply);
      keysyms.assign(data, data + xcb_get_keyboard_mapping_keysyms_length(reply));
      keysyms.push_back(reply->keysyms_per_keycode);
    }
    std::free(reply);
    return keysyms;
  }

  std::vector<SeenEvent> seen;

 private:
  xcb_void_cookie_t selectKeyboardEvents() {
    constexpr std::uint16_t parts = 0xFF;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = details.newKeyboardDetails = 0x7;
    return xcb_xkb_select_events_aux_checked(
        connection_, XCB_XKB_ID_USE_CORE_KBD,
        XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY, 0, 0, parts, parts,
        &details);
  }

  xcb_atom_t intern(const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }

  void loadKeymap() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ =
        xkb_x11_keymap_new_from_device(context_, connection_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    state_ = keymap_ != nullptr ? xkb_state_new(keymap_) : nullptr;
  }

  bool readOne(std::chrono::steady_clock::time_point end) {
    xcb_generic_event_t* event = xcb_poll_for_event(connection_);
    while (event == nullptr) {
      if (xcb_connection_has_error(connection_) != 0) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
      ::poll(&descriptor, 1, static_cast<int>(left.count()));
      event = xcb_poll_for_event(connection_);
    }
    record(*event);
    std::free(event);
    return true;
  }

  void record(const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == xkbEvents_) {
      loadKeymap();  // a new keyboard or a changed map: read it as it is now
      return;
    }
    switch (type) {
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        const auto& button = reinterpret_cast<const xcb_button_press_event_t&>(event);
        seen.push_back(
            {type == XCB_BUTTON_PRESS ? SeenEvent::Kind::press : SeenEvent::Kind::release,
             button.detail, button.root_x, button.root_y, button.state});
        break;
      }
      case XCB_MOTION_NOTIFY: {
        const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
        seen.push_back({SeenEvent::Kind::motion, 0, motion.root_x, motion.root_y, motion.state});
        break;
      }
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
        SeenEvent seenKey{
            type == XCB_KEY_PRESS ? SeenEvent::Kind::keyPress : SeenEvent::Kind::keyRelease,
            key.detail, key.root_x, key.root_y, key.state};
        if (state_ != nullptr) {
          // The core state carries the modifiers and, in bits 13 and 14, the group.
          xkb_state_update_mask(state_, key.state & 0xFF, 0, 0, 0, 0, (key.state >> 13) & 3);
          seenKey.keysym = xkb_state_key_get_one_sym(state_, key.detail);
          if (type == XCB_KEY_PRESS)
            seenKey.character = xkb_state_key_get_utf32(state_, key.detail);
        }
        seen.push_back(seenKey);
        break;
      }
      case XCB_PROPERTY_NOTIFY:  // wakes waitForRootCardinal to read the value again
        break;
      default:
        break;
    }
  }

  xcb_connection_t* connection_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = 0;
  std::uint8_t xkbEvents_ = 0;
  std::int32_t device_ = -1;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
};

}  // namespace tapdeck::testing

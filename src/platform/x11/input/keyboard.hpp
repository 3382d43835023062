#pragma once

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/x11/keymap.hpp"

namespace tapdeck {

// One key press as the server must see it: the modifier keys to hold (pressed in this order,
// released in reverse) around the key.
struct KeyStroke {
  xcb_keycode_t key = 0;
  std::vector<xcb_keycode_t> modifiers;

  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// The poster's view of the server's core keyboard: which key of the keymap (as the watcher
// reads it) produces a keysym in the current group. The keymap is taken again, lazily, after
// the watcher has seen a new keyboard or a changed map; changes that touch only keys this
// process bound for the moment (see X11SpareKeys) are its own and ignored. Main thread only.
class X11Keyboard {
 public:
  // Whether a keycode holds a binding of ours: such keys are neither looked up nor a reason
  // to read the keymap again.
  using OwnBinding = std::function<bool(xcb_keycode_t)>;

  // connection: the poster's, on which the server's state is read, in order with what the
  // poster sends; keymaps: must outlive this object, whose own keys it is told. Nothing when
  // the server lacks XKB or the keymap cannot be read.
  static std::unique_ptr<X11Keyboard> create(xcb_connection_t* connection,
                                             X11KeymapWatcher& keymaps, OwnBinding own);
  ~X11Keyboard();
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  // True once since the keymap was taken again after a change that was not ours (the spare
  // keys must then be looked at again too).
  bool takeForeignChange();

  // The keycode of a key by its XKB name ("AC01"); nothing when this keymap has none.
  std::optional<xcb_keycode_t> keyByName(std::string_view name);
  // A key that produces the keysym in the server's current group and locked modifiers, with
  // the modifier keys its level needs; nothing when no key does. Keypad keys are not used
  // for characters that a main key might produce.
  std::optional<KeyStroke> strokeFor(xkb_keysym_t keysym);
  // Reads the server's current group and locked modifiers (one round trip); the lookups
  // follow them.
  void syncState();

 private:
  X11Keyboard(xcb_connection_t* connection, X11KeymapWatcher& keymaps, OwnBinding own);
  void ensureFresh();
  void buildIndex();

  xcb_connection_t* const connection_;
  X11KeymapWatcher& keymaps_;
  const OwnBinding own_;
  std::shared_ptr<xkb_keymap> keymap_;
  bool foreignChange_ = false;

  // The state the index was built for.
  std::uint32_t group_ = 0;
  xkb_mod_mask_t lockedMods_ = 0;
  bool indexed_ = false;
  std::unordered_map<xkb_keysym_t, KeyStroke> strokes_;
};

}  // namespace tapdeck

/*
 * Finds the key, and the modifier keys to hold with it, that types a given keysym under the
 * server's current group and locked modifiers. Lookups first compare the watcher's keymap with the
 * one kept here. A new keymap, or a new group or lock seen by syncState(), clears indexed_, and
 * the next strokeFor() rebuilds the table by trying levels on a local xkb state. The group and
 * locks are read in syncState() alone, so call it before strokeFor() when they may have moved.
 */
#include "platform/x11/input/keyboard.hpp"

// xcb's XKB header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace tapdeck {
namespace {

// Keysyms of keys that modify while held (locking and latching keys are left out: pressing
// them would leave state behind).
bool isHeldModifier(xkb_keysym_t keysym) {
  for (xkb_keysym_t modifier :
       {XKB_KEY_Shift_L, XKB_KEY_Shift_R, XKB_KEY_Control_L, XKB_KEY_Control_R, XKB_KEY_Alt_L,
        XKB_KEY_Alt_R, XKB_KEY_Meta_L, XKB_KEY_Meta_R, XKB_KEY_Super_L, XKB_KEY_Super_R,
        XKB_KEY_Hyper_L, XKB_KEY_Hyper_R, XKB_KEY_ISO_Level3_Shift, XKB_KEY_ISO_Level5_Shift,
        XKB_KEY_Mode_switch}) {
    if (keysym == modifier) return true;
  }
  return false;
}

struct StateDeleter {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using StatePointer = std::unique_ptr<xkb_state, StateDeleter>;

}  // namespace

std::unique_ptr<X11Keyboard> X11Keyboard::create(xcb_connection_t* connection,
                                                 X11KeymapWatcher& keymaps, OwnBinding own) {
  // The state is read on this connection: XKB's requests must be enabled on it first.
  auto enabled = ownReply(
      xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr));
  if (!enabled || enabled->supported == 0) return nullptr;
  auto state = keymaps.current();
  if (!state) return nullptr;
  std::unique_ptr<X11Keyboard> keyboard(new X11Keyboard(connection, keymaps, std::move(own)));
  // Taken directly rather than through ensureFresh(), which would count the first keymap as a
  // foreign change.
  keyboard->keymap_ = state->keymap;
  keymaps.setOwnKeys(keyboard->own_);
  return keyboard;
}

X11Keyboard::X11Keyboard(xcb_connection_t* connection, X11KeymapWatcher& keymaps, OwnBinding own)
    : connection_(connection), keymaps_(keymaps), own_(std::move(own)) {}

// The watcher outlives this object, so it must stop asking about keys bound here.
X11Keyboard::~X11Keyboard() { keymaps_.setOwnKeys(nullptr); }

bool X11Keyboard::takeForeignChange() {
  // Looked at first, so that a change since the last lookup is reported now and not one call late.
  ensureFresh();
  return std::exchange(foreignChange_, false);
}

void X11Keyboard::ensureFresh() {
  // A watcher without a keymap (the server is going away) leaves the last one.
  auto state = keymaps_.current();
  // Comparing pointers is enough: a group change copies the watcher's state but shares its keymap,
  // while a reload makes a new one.
  if (!state || state->keymap == keymap_) return;
  keymap_ = state->keymap;
  indexed_ = false;
  foreignChange_ = true;
}

std::optional<xcb_keycode_t> X11Keyboard::keyByName(std::string_view name) {
  ensureFresh();
  const xkb_keycode_t key = xkb_keymap_key_by_name(keymap_.get(), std::string(name).c_str());
  // Core keycodes are 8 bits wide; a higher xkb keycode would be cut down to some other key.
  if (key == XKB_KEYCODE_INVALID || key > 255) return std::nullopt;
  return static_cast<xcb_keycode_t>(key);
}

void X11Keyboard::syncState() {
  ensureFresh();
  auto* reply = xcb_xkb_get_state_reply(
      connection_, xcb_xkb_get_state(connection_, XCB_XKB_ID_USE_CORE_KBD), nullptr);
  // Without a reply the last known group and locks stay in use.
  if (reply == nullptr) return;
  if (reply->group != group_ || reply->lockedMods != lockedMods_) {
    group_ = reply->group;
    lockedMods_ = reply->lockedMods;
    indexed_ = false;
  }
  std::free(reply);
}

std::optional<KeyStroke> X11Keyboard::strokeFor(xkb_keysym_t keysym) {
  ensureFresh();
  if (!indexed_) buildIndex();
  auto found = strokes_.find(keysym);
  if (found == strokes_.end()) return std::nullopt;
  return found->second;
}

// Every level of every key in the current group, checked against what a state with the
// level's modifiers held really produces, so that locked modifiers (Caps Lock, Num Lock) and
// keys that set more than one modifier are taken into account.
void X11Keyboard::buildIndex() {
  strokes_.clear();
  // Marked as built up front: if no state can be made below, lookups find nothing until the
  // keymap, group or locks change.
  indexed_ = true;
  xkb_keymap* keymap = keymap_.get();
  StatePointer state(xkb_state_new(keymap));
  if (!state) return;
  auto reset = [&](xkb_mod_mask_t depressed) {
    // group_ goes in as the locked group, with no base or latched part beside it, so it is the
    // effective one.
    xkb_state_update_mask(state.get(), depressed, 0, lockedMods_, 0, 0, group_);
  };
  const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), 8);
  const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);

  // Which modifier key sets which modifiers while held.
  struct ModifierKey {
    xcb_keycode_t key = 0;
    xkb_mod_mask_t sets = 0;
  };
  // One slot per bit of the modifier mask, taken by the lowest keycode that sets the bit: with
  // Shift_L at 50 and Shift_R at 62, the Shift bit goes to 50.
  std::array<std::optional<ModifierKey>, 32> modifierFor;
  for (xkb_keycode_t key = first; key <= last; ++key) {
    if (own_(static_cast<xcb_keycode_t>(key))) continue;
    reset(0);
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), key);
    if (layout == XKB_LAYOUT_INVALID) continue;
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &syms) != 1 ||
        !isHeldModifier(syms[0])) {
      continue;
    }
    // Pressing the key on the local state shows what it really sets, which can be more than one
    // bit.
    xkb_state_update_key(state.get(), key, XKB_KEY_DOWN);
    const xkb_mod_mask_t sets = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
    for (unsigned bit = 0; bit < modifierFor.size(); ++bit) {
      if ((sets >> bit & 1u) != 0 && !modifierFor[bit]) {
        modifierFor[bit] = ModifierKey{static_cast<xcb_keycode_t>(key), sets};
      }
    }
  }

  for (xkb_keycode_t key = first; key <= last; ++key) {
    if (own_(static_cast<xcb_keycode_t>(key))) continue;
    reset(0);
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), key);
    if (layout == XKB_LAYOUT_INVALID) continue;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, layout);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms) != 1) continue;
      const xkb_keysym_t keysym = syms[0];
      auto known = strokes_.find(keysym);
      // A stroke without modifiers cannot be improved on, so the earlier key stays.
      if (known != strokes_.end() && known->second.modifiers.empty()) continue;

      xkb_mod_mask_t masks[16];
      const std::size_t count =
          xkb_keymap_key_get_mods_for_level(keymap, key, layout, level, masks, std::size(masks));
      for (std::size_t index = 0; index < count; ++index) {
        // Locked modifiers need no key. Take Caps Lock on (Lock, 0x2) and a letter whose upper
        // level takes Shift (0x1) or Lock: mask 0x1 asks for Shift, but Shift and Lock together
        // give the lower level, so the check below rejects it; mask 0x2 leaves needed at 0, and
        // the key alone types the capital.
        const xkb_mod_mask_t needed = masks[index] & ~lockedMods_;
        KeyStroke stroke{static_cast<xcb_keycode_t>(key), {}};
        xkb_mod_mask_t held = 0;
        bool possible = true;
        for (unsigned bit = 0; bit < modifierFor.size() && possible; ++bit) {
          if ((needed >> bit & 1u) == 0 || (held >> bit & 1u) != 0) continue;
          if (!modifierFor[bit]) {
            possible = false;
            break;
          }
          stroke.modifiers.push_back(modifierFor[bit]->key);
          // One key may cover bits still to come; the loop then skips those instead of adding a
          // second key.
          held |= modifierFor[bit]->sets;
        }
        if (!possible) continue;
        reset(held);
        if (xkb_state_key_get_level(state.get(), key, layout) != level ||
            xkb_state_key_get_one_sym(state.get(), key) != keysym) {
          continue;
        }
        if (known == strokes_.end()) {
          strokes_.emplace(keysym, std::move(stroke));
        } else if (stroke.modifiers.size() < known->second.modifiers.size()) {
          // Fewer modifier keys win; on a tie the stroke found first stays.
          known->second = std::move(stroke);
        }
        break;
      }
    }
  }
}

}  // namespace tapdeck

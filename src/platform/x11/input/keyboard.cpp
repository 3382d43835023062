#include "platform/x11/input/keyboard.hpp"

// xcb's XKB header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>
#include <initializer_list>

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

std::unique_ptr<X11Keyboard> X11Keyboard::create(xcb_connection_t* connection, OwnBinding own) {
  std::uint16_t major = 0, minor = 0;
  std::uint8_t eventBase = 0, errorBase = 0;
  if (xkb_x11_setup_xkb_extension(
          connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &eventBase, &errorBase) == 0) {
    return nullptr;
  }
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
  if (device < 0) return nullptr;

  // Any new keyboard (the active device switches between a real keyboard and XTEST's, and
  // their maps may differ) and any change of the map.
  constexpr std::uint16_t events =
      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  constexpr std::uint16_t mapParts =
      XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
      XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
      XCB_XKB_MAP_PART_KEY_BEHAVIORS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
      XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = details.newKeyboardDetails =
      XCB_XKB_NKN_DETAIL_KEYCODES | XCB_XKB_NKN_DETAIL_GEOMETRY | XCB_XKB_NKN_DETAIL_DEVICE_ID;
  xcb_xkb_select_events_aux(connection, XCB_XKB_ID_USE_CORE_KBD, events, 0, 0, mapParts, mapParts,
                            &details);

  std::unique_ptr<X11Keyboard> keyboard(
      new X11Keyboard(connection, std::move(own), eventBase, device));
  if (!keyboard->context_ || !keyboard->load()) return nullptr;
  return keyboard;
}

X11Keyboard::X11Keyboard(xcb_connection_t* connection, OwnBinding own, std::uint8_t eventBase,
                         std::int32_t device)
    : connection_(connection),
      own_(std::move(own)),
      eventBase_(eventBase),
      device_(device),
      context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

X11Keyboard::~X11Keyboard() = default;

bool X11Keyboard::load() {
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_.get(), connection_, device_,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return false;
  keymap_.reset(keymap);
  indexed_ = false;
  return true;
}

bool X11Keyboard::handleEvent(const xcb_generic_event_t& event) {
  if ((event.response_type & 0x7f) != eventBase_) return false;
  // Every XKB event has its own type in the second byte, as the pad0 of a generic event.
  switch (event.pad0) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
      stale_ = true;
      foreignChange_ = true;
      break;
    case XCB_XKB_MAP_NOTIFY: {
      const auto& map = reinterpret_cast<const xcb_xkb_map_notify_event_t&>(event);
      auto ours = [this](unsigned first, unsigned count) {
        for (unsigned key = first; key < first + count; ++key) {
          if (!own_(static_cast<xcb_keycode_t>(key))) return false;
        }
        return true;
      };
      // Rebinding a key also recomputes its type, actions and so on: all within its range.
      if (!(ours(map.firstKeySym, map.nKeySyms) && ours(map.firstKeyAct, map.nKeyActs) &&
            ours(map.firstKeyBehavior, map.nKeyBehavior) &&
            ours(map.firstKeyExplicit, map.nKeyExplicit) &&
            ours(map.firstModMapKey, map.nModMapKeys) &&
            ours(map.firstVModMapKey, map.nVModMapKeys) && map.nKeySyms > 0)) {
        stale_ = true;
        foreignChange_ = true;
      }
      break;
    }
    default:
      break;
  }
  return true;
}

bool X11Keyboard::takeForeignChange() {
  const bool changed = foreignChange_;
  foreignChange_ = false;
  return changed;
}

void X11Keyboard::ensureFresh() {
  if (!stale_) return;
  stale_ = false;
  load();  // a keymap that cannot be read keeps the last one
}

std::optional<xcb_keycode_t> X11Keyboard::keyByName(std::string_view name) {
  ensureFresh();
  const xkb_keycode_t key = xkb_keymap_key_by_name(keymap_.get(), std::string(name).c_str());
  if (key == XKB_KEYCODE_INVALID || key > 255) return std::nullopt;
  return static_cast<xcb_keycode_t>(key);
}

void X11Keyboard::syncState() {
  ensureFresh();
  auto* reply = xcb_xkb_get_state_reply(
      connection_, xcb_xkb_get_state(connection_, XCB_XKB_ID_USE_CORE_KBD), nullptr);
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
  indexed_ = true;
  xkb_keymap* keymap = keymap_.get();
  StatePointer state(xkb_state_new(keymap));
  if (!state) return;
  auto reset = [&](xkb_mod_mask_t depressed) {
    xkb_state_update_mask(state.get(), depressed, 0, lockedMods_, 0, 0, group_);
  };
  const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), 8);
  const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);

  // Which modifier key sets which modifiers while held.
  struct ModifierKey {
    xcb_keycode_t key = 0;
    xkb_mod_mask_t sets = 0;
  };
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
      if (known != strokes_.end() && known->second.modifiers.empty()) continue;

      xkb_mod_mask_t masks[16];
      const std::size_t count =
          xkb_keymap_key_get_mods_for_level(keymap, key, layout, level, masks, std::size(masks));
      for (std::size_t index = 0; index < count; ++index) {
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
          known->second = std::move(stroke);
        }
        break;
      }
    }
  }
}

}  // namespace tapdeck

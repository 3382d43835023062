#include "platform/xkb/key_translator.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "platform/xkb/key_names.hpp"

namespace tapdeck {
namespace {

struct StateDeleter {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using StatePointer = std::unique_ptr<xkb_state, StateDeleter>;

// What a dead key shows on its key cap: its spacing character where Unicode has one, else its
// combining mark on a dotted circle.
std::string_view deadKeyLabel(xkb_keysym_t keysym) {
  switch (keysym) {
    case XKB_KEY_dead_grave:
      return "`";
    case XKB_KEY_dead_acute:
      return "\u00B4";
    case XKB_KEY_dead_circumflex:
      return "^";
    case XKB_KEY_dead_tilde:
      return "~";
    case XKB_KEY_dead_macron:
      return "\u00AF";
    case XKB_KEY_dead_breve:
      return "\u02D8";
    case XKB_KEY_dead_abovedot:
      return "\u02D9";
    case XKB_KEY_dead_diaeresis:
      return "\u00A8";
    case XKB_KEY_dead_abovering:
      return "\u02DA";
    case XKB_KEY_dead_doubleacute:
      return "\u02DD";
    case XKB_KEY_dead_caron:
      return "\u02C7";
    case XKB_KEY_dead_cedilla:
      return "\u00B8";
    case XKB_KEY_dead_ogonek:
      return "\u02DB";
    case XKB_KEY_dead_iota:
      return "\u037A";
    case XKB_KEY_dead_voiced_sound:
      return "\u309B";
    case XKB_KEY_dead_semivoiced_sound:
      return "\u309C";
    case XKB_KEY_dead_belowdot:
      return "\u25CC\u0323";
    case XKB_KEY_dead_hook:
      return "\u25CC\u0309";
    case XKB_KEY_dead_horn:
      return "\u25CC\u031B";
    case XKB_KEY_dead_stroke:
      return "\u25CC\u0335";
    case XKB_KEY_dead_abovecomma:
      return "\u25CC\u0313";
    case XKB_KEY_dead_abovereversedcomma:
      return "\u25CC\u0314";
    case XKB_KEY_dead_doublegrave:
      return "\u25CC\u030F";
    case XKB_KEY_dead_belowring:
      return "\u25CC\u0325";
    case XKB_KEY_dead_belowmacron:
      return "\u02CD";
    case XKB_KEY_dead_belowcircumflex:
      return "\u25CC\u032D";
    case XKB_KEY_dead_belowtilde:
      return "\u25CC\u0330";
    case XKB_KEY_dead_belowbreve:
      return "\u25CC\u032E";
    case XKB_KEY_dead_belowdiaeresis:
      return "\u25CC\u0324";
    case XKB_KEY_dead_invertedbreve:
      return "\u25CC\u0311";
    case XKB_KEY_dead_belowcomma:
      return "\u25CC\u0326";
    case XKB_KEY_dead_currency:
      return "\u00A4";
    case XKB_KEY_dead_lowline:
      return "_";
    case XKB_KEY_dead_aboveverticalline:
      return "\u02C8";
    case XKB_KEY_dead_belowverticalline:
      return "\u02CC";
    case XKB_KEY_dead_longsolidusoverlay:
      return "\u25CC\u0338";
    case XKB_KEY_dead_a:
      return "a";
    case XKB_KEY_dead_A:
      return "A";
    case XKB_KEY_dead_e:
      return "e";
    case XKB_KEY_dead_E:
      return "E";
    case XKB_KEY_dead_i:
      return "i";
    case XKB_KEY_dead_I:
      return "I";
    case XKB_KEY_dead_o:
      return "o";
    case XKB_KEY_dead_O:
      return "O";
    case XKB_KEY_dead_u:
      return "u";
    case XKB_KEY_dead_U:
      return "U";
    case XKB_KEY_dead_small_schwa:
      return "\u0259";
    case XKB_KEY_dead_capital_schwa:
      return "\u018F";
    case XKB_KEY_dead_greek:
      return "\u00B5";
    default:
      return {};
  }
}

bool isDeadKey(xkb_keysym_t keysym) {
  return (keysym >= XKB_KEY_dead_grave && keysym <= XKB_KEY_dead_currency) ||
         (keysym >= XKB_KEY_dead_a && keysym <= XKB_KEY_dead_longsolidusoverlay);
}

// Sets probe to the state's group and to mods, nothing latched or locked.
void setProbe(xkb_state* probe, const XkbKeymapState& state, xkb_mod_mask_t mods) {
  xkb_state_update_mask(probe, mods, 0, 0, static_cast<xkb_layout_index_t>(state.baseGroup),
                        static_cast<xkb_layout_index_t>(state.latchedGroup),
                        static_cast<xkb_layout_index_t>(state.lockedGroup));
}

// The modifiers that a press of ISO_Level3_Shift sets (Mod5 on common keymaps; that one when
// no key of the keymap has it).
xkb_mod_mask_t level3Mask(xkb_keymap* keymap) {
  StatePointer state(xkb_state_new(keymap));
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap);
       state && key <= xkb_keymap_max_keycode(keymap); ++key) {
    const xkb_keysym_t* keysyms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &keysyms) != 1 ||
        keysyms[0] != XKB_KEY_ISO_Level3_Shift) {
      continue;
    }
    xkb_state_update_key(state.get(), key, XKB_KEY_DOWN);
    const xkb_mod_mask_t mask = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
    if (mask != 0) return mask;
    xkb_state_update_key(state.get(), key, XKB_KEY_UP);
  }
  const xkb_mod_index_t mod5 = xkb_keymap_mod_get_index(keymap, "Mod5");
  return mod5 == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << mod5;
}

}  // namespace

KeyboardKind keyboardKindForXkbNames(std::string_view model, std::string_view layout) {
  const auto endsWith = [](std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
  };
  if (layout == "jp" || model.substr(0, 2) == "jp" || endsWith(model, "_jis")) {
    return KeyboardKind::jis;
  }
  if (model.find("102") != model.npos || model.find("105") != model.npos ||
      endsWith(model, "_iso") || model == "abnt2") {
    return KeyboardKind::iso;
  }
  return KeyboardKind::ansi;
}

struct XkbKeyTranslator::Tables {
  std::shared_ptr<xkb_keymap> keymap;  // held, so that the pointer cannot be reused meanwhile
  // A state of this object's own, set to the server's group and the modifiers being asked.
  StatePointer probe;
  xkb_mod_mask_t shiftMask = 0;
  xkb_mod_mask_t level3Mask = 0;
  std::array<xkb_keycode_t, 128> keycodes{};
};

XkbKeyTranslator::XkbKeyTranslator(std::shared_ptr<KeymapSource> source)
    : source_(std::move(source)) {}

XkbKeyTranslator::~XkbKeyTranslator() = default;

const XkbKeyTranslator::Tables* XkbKeyTranslator::tablesFor(const XkbKeymapState& state) const {
  if (tables_ && tables_->keymap == state.keymap) return tables_.get();
  xkb_keymap* keymap = state.keymap.get();
  auto tables = std::make_unique<Tables>();
  tables->probe.reset(xkb_state_new(keymap));
  if (!tables->probe) return nullptr;
  tables->keymap = state.keymap;
  const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  tables->shiftMask = shiftIndex == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << shiftIndex;
  tables->level3Mask = level3Mask(keymap);
  for (std::uint16_t code = 0; code < tables->keycodes.size(); ++code) {
    const auto name = xkbKeyNameForMacKeyCode(code);
    tables->keycodes[code] =
        name ? xkb_keymap_key_by_name(keymap, std::string(*name).c_str()) : XKB_KEYCODE_INVALID;
  }
  tables_ = std::move(tables);
  return tables_.get();
}

bool XkbKeyTranslator::hasLayout() const { return source_->reach(); }

std::optional<std::string> XkbKeyTranslator::translate(std::uint16_t code, Action action,
                                                       unsigned modifiers) const {
  const auto state = source_->keymap();
  if (!state) return std::nullopt;
  const Tables* tables = tablesFor(*state);
  if (tables == nullptr || code >= tables->keycodes.size()) return std::nullopt;
  const xkb_keycode_t keycode = tables->keycodes[code];
  if (keycode == XKB_KEYCODE_INVALID) return std::nullopt;
  xkb_mod_mask_t mods = 0;
  if ((modifiers & KeyTranslator::shift) != 0) mods |= tables->shiftMask;
  if ((modifiers & KeyTranslator::option) != 0) mods |= tables->level3Mask;
  xkb_state* probe = tables->probe.get();
  setProbe(probe, *state, mods);
  const xkb_layout_index_t layout = xkb_state_key_get_layout(probe, keycode);
  if (layout == XKB_LAYOUT_INVALID) return std::nullopt;
  const xkb_level_index_t level = xkb_state_key_get_level(probe, keycode, layout);
  const xkb_keysym_t* keysyms = nullptr;
  const int count =
      xkb_keymap_key_get_syms_by_level(state->keymap.get(), keycode, layout, level, &keysyms);
  std::string text;
  for (int index = 0; index < count; ++index) {
    const xkb_keysym_t keysym = keysyms[index];
    if (isDeadKey(keysym)) {
      if (action == Action::down) return std::nullopt;
      text += deadKeyLabel(keysym);
      continue;
    }
    std::array<char, 16> utf8{};
    if (xkb_keysym_to_utf8(keysym, utf8.data(), utf8.size()) > 0) text += utf8.data();
  }
  if (text.empty()) return std::nullopt;
  return text;
}

KeyboardKind XkbKeyTranslator::kind() const {
  const auto state = source_->keymap();
  const Tables* tables = state ? tablesFor(*state) : nullptr;
  if (tables == nullptr) return KeyboardKind::ansi;
  // The layouts are listed by group; the current one decides.
  setProbe(tables->probe.get(), *state, 0);
  const xkb_layout_index_t current =
      xkb_state_serialize_layout(tables->probe.get(), XKB_STATE_LAYOUT_EFFECTIVE);
  std::string_view layouts = state->layouts;
  for (xkb_layout_index_t index = 0; index < current && layouts.find(',') != layouts.npos;
       ++index) {
    layouts.remove_prefix(layouts.find(',') + 1);
  }
  return keyboardKindForXkbNames(state->model, layouts.substr(0, layouts.find(',')));
}

Subscription XkbKeyTranslator::observeChanges(std::function<void()> handler) {
  return source_->observe(std::move(handler));
}

}  // namespace tapdeck

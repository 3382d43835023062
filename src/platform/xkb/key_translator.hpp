#pragma once

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/key_translator.hpp"
#include "platform/xkb/keymap_source.hpp"

namespace tapdeck {

// The keys of a display server's current XKB keymap, as a KeymapSource reports it.
//
// A virtual key code becomes an XKB key name (key_names.hpp), then this keymap's keycode, so
// that any keyboard model and layout works. The keysym is the one at the current group (the
// server's) and at the level the modifiers select: Shift as such, and Option as the third
// level (AltGr: the modifier that ISO_Level3_Shift sets, Mod5 on common keymaps). A key whose
// type has no such level gives what it gives at the level XKB falls back to, as a real key
// press would. Dead keys produce nothing as typed and their spacing character as labels ("^"
// for dead_circumflex, "´" for dead_acute, ...).
//
// While the source has no keymap (its server has gone away) there is no layout and translate()
// gives nothing; hasLayout() asks the source to reach its server again. Changes are the
// source's: observers are told once a change has settled there.
//
// Main thread only.
class XkbKeyTranslator final : public KeyTranslator {
 public:
  explicit XkbKeyTranslator(std::shared_ptr<KeymapSource> source);
  ~XkbKeyTranslator() override;

  bool hasLayout() const override;
  std::optional<std::string> translate(std::uint16_t code, Action action,
                                       unsigned modifiers) const override;
  KeyboardKind kind() const override;
  [[nodiscard]] Subscription observeChanges(std::function<void()> handler) override;

 private:
  // What is derived once per keymap rather than per key.
  struct Tables;
  const Tables* tablesFor(const XkbKeymapState& state) const;

  const std::shared_ptr<KeymapSource> source_;
  mutable std::unique_ptr<Tables> tables_;
};

// The physical key block that XKB's rules names describe: `jis` when the current layout is
// "jp" or the model is a Japanese one (a "jp..." model, or one ending in "_jis"); `iso` for
// the 102- and 105-key models (any model with "102" or "105" in its name, one ending in
// "_iso", and Brazil's "abnt2"); otherwise `ansi`. Xvfb's model is pc105, hence `iso`.
KeyboardKind keyboardKindForXkbNames(std::string_view model, std::string_view layout);

}  // namespace tapdeck

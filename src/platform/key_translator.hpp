#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/subscription.hpp"

namespace tapdeck {

// The physical arrangement of the main key block.
enum class KeyboardKind : std::uint8_t { ansi, iso, jis };

// What a key of the current keyboard layout produces, in the desktop-neutral virtual key
// codes (0 to 127) that the keyboard logic is written in. Main thread only.
class KeyTranslator {
 public:
  enum class Action : std::uint8_t {
    // As typed: a dead key produces nothing.
    down,
    // As printed on the key cap: a dead key shows its spacing character.
    display,
  };
  // Modifier states, as the keyboard logic passes them.
  static constexpr unsigned noModifiers = 0;
  static constexpr unsigned shift = 2;
  static constexpr unsigned option = 8;

  virtual ~KeyTranslator() = default;

  // False when there is no current layout: the logic then keeps what it had.
  virtual bool hasLayout() const = 0;
  // The UTF-8 text the key produces with the modifiers; nothing when it fails to translate
  // or produces nothing.
  virtual std::optional<std::string> translate(std::uint16_t code, Action action,
                                               unsigned modifiers) const = 0;
  virtual KeyboardKind kind() const = 0;

  // Calls handler after each change of the current layout (bursts of changes may be
  // coalesced into one call), on the main queue, until the subscription ends.
  virtual Subscription observeChanges(std::function<void()> handler) = 0;
};

}  // namespace tapdeck

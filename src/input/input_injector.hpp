#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "core/clock.hpp"
#include "core/uuid.hpp"
#include "input/keyboard_layout.hpp"
#include "input/pointer_state.hpp"
#include "platform/display_info.hpp"
#include "platform/input_events.hpp"
#include "platform/key_translator.hpp"
#include "protocol/client_enums.hpp"

namespace tapdeck {

// Turns the phone's pointer, scroll, keyboard, text, media and gesture messages into
// synthetic input events for the poster, the same way on every desktop:
// - pointer: relative moves start from the pointer state's base point and are clamped to
//   the displays; absolute moves are fractions of the main display; while a button is held
//   every move is a drag of it; clicks carry a click count of 1 to 3;
// - scroll: one continuous pixel scroll event per message, whole pixels only, the fractions
//   carried to the next message until a gesture or its momentum ends;
// - keys: a key press is wrapped in presses of its modifier keys; text is typed as Unicode
//   strings on key events (20 UTF-16 units at most per event), never as layout keys, but
//   for line breaks and tabs, which press Return and Tab;
// - media keys are system-defined events; gestures are the desktop's own where the poster
//   can, else key sequences.
// Events the poster cannot make are skipped; nothing is reported to the phone. Values that
// are not finite or out of range saturate (moves to the displays, event fields to their
// integer range); key codes outside 0 to 127 are ignored; text of any content is typed,
// invalid UTF-8 as U+FFFD.
//
// Every event is posted for the phone whose message made it (peer). A phone may have at
// most maxQueuedInput characters and events waiting for the desktop: text beyond that is cut
// at a character, and other input is dropped while the phone is at the limit (releases
// never are); one log line per phone session tells of it. When its session ends, forget() drops
// what still waits and lets go of the button it holds.
//
// Main thread only. The poster, the displays, the translator and the clock must outlive it
// and the pointer state it shares with the screen streamers.
class InputInjector {
 public:
  // Typing from a phone's keyboard is a few characters a message; a pasted text up to about
  // five pages. More would keep a slow desktop typing for many minutes.
  static constexpr std::size_t maxQueuedInput = 10'000;

  InputInjector(InputEventPoster& poster, const DisplayInfo& displays, KeyTranslator& keys,
                const Clock& clock);
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  // Relative move in points; counts the move for peer.
  void moveBy(double dx, double dy, const Uuid& peer);
  // Absolute move to fractions of the main display; counts the move for peer.
  void moveTo(double x, double y, const Uuid& peer);
  // Releases a held button first, then presses and releases at the base point.
  void click(MouseButton button, std::int64_t count, const Uuid& peer);
  void setButton(MouseButton button, bool down, const Uuid& peer);
  void scroll(double dx, double dy, ScrollPhase phase, const Uuid& peer);

  void typeText(const std::string& text, const Uuid& peer);
  void pressSpecialKey(SpecialKey key, KeyModifiers modifiers, const Uuid& peer);
  // Codes outside 0 to 127 are ignored.
  void pressKeyCode(std::int64_t code, KeyModifiers modifiers, const Uuid& peer);
  // The key that types character on the current layout, else the US one; without either,
  // the character is typed as text when no modifier is held, and nothing happens otherwise.
  void pressShortcut(const std::string& character, KeyModifiers modifiers, const Uuid& peer);
  // Modifier key downs (in the order control, option, shift, command), the key's down and
  // up with the modifiers' flags and extra, then the modifier key ups in reverse order.
  // Codes above 127 are ignored.
  void pressKey(std::uint16_t code, KeyModifiers modifiers, std::uint64_t extraFlags,
                const Uuid& peer);

  void postMediaKey(MediaKey key, const Uuid& peer);
  void performGesture(SystemGesture gesture, const Uuid& peer);

  // The phone's session ended: its input still waiting is dropped, a button it holds is
  // released, and its move count goes.
  void forget(const Uuid& peer);

  KeyboardLayout& layout() { return layout_; }
  const std::shared_ptr<PointerState>& pointer() const { return pointer_; }

 private:
  DisplayPoint clampToDisplays(DisplayPoint candidate, DisplayPoint previous) const;
  // How much more of peer's input the queue takes now; 0 drops it (and tells the log once).
  std::size_t room(const Uuid& peer);
  void noteDropped(const Uuid& peer);
  void postMove(DisplayPoint target, double deltaX, double deltaY, const Uuid& peer);
  void postButton(MouseButton button, bool down, DisplayPoint at, std::int64_t clickState,
                  const Uuid& peer);
  void postKey(std::uint16_t code, bool down, std::uint64_t flags, const Uuid& peer,
               std::u16string text = {});
  void typeRun(const std::u32string& run, const Uuid& peer);

  InputEventPoster& poster_;
  const DisplayInfo& displays_;
  std::optional<MouseButton> heldButton_;
  Uuid heldBy_;
  DisplayPoint scrollRemainder_;
  KeyboardLayout layout_;
  std::shared_ptr<PointerState> pointer_;
  // Phones whose input was dropped in this session: logged once.
  std::set<Uuid> overflowing_;
  bool overviewDeclinedLogged_ = false;
};

}  // namespace tapdeck

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/serial_queue.hpp"
#include "platform/key_translator.hpp"
#include "platform/x11/display.hpp"

namespace tapdeck {

// How long XkbKeyTranslator gathers a burst of notifications, and waits between attempts to
// reach a server that has gone away.
struct XkbKeyTranslatorTiming {
  Duration settleDelay = seconds(0.1);
  Duration reconnectDelay = seconds(2.0);
};

// The keys of the X server's current XKB keymap, on a connection of this object's own.
//
// A virtual key code becomes an XKB key name (mac_key_names.hpp), then this server's keycode
// through the keymap, so that any keyboard model and layout works. The keysym is the one at
// the current group (the server's) and at the level the modifiers select: Shift as such, and
// Option as the third level (AltGr: the modifier that ISO_Level3_Shift sets, Mod5 on common
// keymaps). A key whose type has no such level gives what it gives at the level XKB falls back
// to, as a real key press would. Dead keys produce nothing as typed and their spacing character
// as labels ("^" for dead_circumflex, "´" for dead_acute, ...).
//
// Notifications: the server's XKB events for a new keyboard, a changed map or a changed group
// are read as they arrive (a thread of this object only watches the connection; everything
// else happens on the queue) and are gathered for settleDelay, so that a burst such as a
// setxkbmap call ends in one reload and one call of each observer. Nothing is reported when the
// keymap, the group and the rules names turn out unchanged, as after the first key that XTEST
// injects (the server then switches the core keyboard to its XTEST device and says so).
//
// A server that goes away is logged once (through the shared X11ServerStatus); until it is back
// there is no layout and translate() gives nothing. The object tries to reconnect every
// reconnectDelay and whenever hasLayout() is asked, and tells its observers when the server's
// keymap differs from the one they last saw.
//
// Main thread only: everything runs on queue, which must outlive this object.
class XkbKeyTranslator final : public KeyTranslator {
 public:
  using Timing = XkbKeyTranslatorTiming;

  // Nothing when no X server with the XKB extension answers at displayName (nothing:
  // $DISPLAY). status: shared with the platform's other X11 parts (nothing: this object's own).
  static std::unique_ptr<XkbKeyTranslator> connect(
      const std::optional<std::string>& displayName, SerialQueue& queue,
      std::shared_ptr<X11ServerStatus> status = nullptr, Timing timing = {});
  ~XkbKeyTranslator() override;

  bool hasLayout() const override;
  std::optional<std::string> translate(std::uint16_t code, Action action,
                                       unsigned modifiers) const override;
  KeyboardKind kind() const override;
  [[nodiscard]] Subscription observeChanges(std::function<void()> handler) override;

  // Takes in, after one round trip, every notification the server has sent so far, as if its
  // arrival had been seen: the settle delay then runs from now. For callers that have just
  // changed the server and must not depend on the watching thread's timing (tests).
  void readPendingNotifications();

 private:
  class Engine;
  explicit XkbKeyTranslator(std::shared_ptr<Engine> engine);

  std::shared_ptr<Engine> engine_;
};

// The physical key block that XKB's rules names describe: `jis` when the current layout is
// "jp" or the model is a Japanese one (a "jp..." model, or one ending in "_jis"); `iso` for
// the 102- and 105-key models (any model with "102" or "105" in its name, one ending in
// "_iso", and Brazil's "abnt2"); otherwise `ansi`. Xvfb's model is pc105, hence `iso`.
KeyboardKind keyboardKindForXkbNames(std::string_view model, std::string_view layout);

}  // namespace tapdeck

#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/serial_queue.hpp"
#include "platform/input_events.hpp"
#include "platform/user_defaults.hpp"
#include "platform/x11/desktop_gestures.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/input/keyboard.hpp"
#include "platform/x11/input/scroll_clicks.hpp"
#include "platform/x11/input/spare_keys.hpp"
#include "platform/x11/keymap.hpp"

namespace tapdeck {

// Posts the injector's events to an X server as XTEST fake input, on a connection of its own.
//
// The events carry the phone's values; xkb/event_values.hpp decodes them. What each becomes:
// - moves and drags: an absolute motion to the event's location in root coordinates (the
//   global display space is the root window's);
// - button down and up: buttons 1 (left), 3 (right), 2 (middle; other buttons 3 and 4 are
//   8 and 9). X has no click count: a down event with click state n sends n - 1 press and
//   release pairs and then the press that its up event releases, so a click of count n is n
//   pairs in quick succession, and the client's own multi-click detection counts them;
// - scroll: wheel clicks, buttons 4 and 5 for vertical and 6 and 7 for horizontal
//   scrolling, from the accumulated pixels (ScrollClicks);
// - key down and up: the key whose XKB name the code table gives for the virtual key code,
//   pressed or released on its own (modifier keys come as events of their own: 56 Shift,
//   59 Control, 58 Option as Alt, 55 Command as Control, or as Super when the setting
//   `commandKey` is "super"; read at each press of the Command key);
// - text (key down of code 0 with text; the key up's copy is ignored): typed character by
//   character. A character that a key of the current group produces at some level is typed
//   with that key and the modifier keys its level needs; any other is typed through a spare
//   key bound to its keysym for the moment (X11SpareKeys), with a round trip before the press.
//   Bindings are restored once unused for X11SpareKeys::hold;
// - media keys (system-defined subtype 8): the XF86 keys XF86AudioPlay, XF86AudioNext,
//   XF86AudioPrev, XF86AudioRaiseVolume, XF86AudioLowerVolume, XF86AudioMute,
//   XF86MonBrightnessUp and XF86MonBrightnessDown, through a spare key where no key has them.
//
// Gestures: showDesktop toggles EWMH _NET_SHOWING_DESKTOP, spaceLeft and spaceRight switch
// _NET_CURRENT_DESKTOP to the previous or next workspace (no wrap); without an EWMH window
// manager these three return false, so that the injector posts its key sequences instead.
// missionControl and appExpose press the shortcuts of the settings `overviewShortcut` and
// `appExposeShortcut` (X keysym names joined by "+"; defaults "Super_L" and "Super_L+a"; read
// at each use); false when the setting names an unknown keysym.
//
// One injection queue: every event is carried out in the order posted. Text is typed in
// pieces, each a short turn of mainQueue, and whatever is posted meanwhile waits behind it;
// anything else is carried out within post(). Each source's pending work can be counted
// and dropped (its phone left). When the server goes away (logged once
// through the display's shared status), pending input is dropped and new input is refused
// until it is back. Destruction drops pending text, releases what is held, and restores every
// binding.
//
// The keymap comes from the display's X11KeymapWatcher (shared with the key translator); the
// server's group and locked modifiers are read on the poster's own connection, in order with
// what it sends.
//
// Main thread (mainQueue) only, except cursorLocation(), which has a connection of its own.
class X11InputEventPoster final : public InputEventPoster {
 public:
  // keymaps: the display's keymap, shared with the key translator. defaults: read for the
  // settings above; must outlive this object.
  X11InputEventPoster(const X11Display& display, std::shared_ptr<X11KeymapWatcher> keymaps,
                      SerialQueue& mainQueue, const UserDefaults& defaults);
  ~X11InputEventPoster() override;
  X11InputEventPoster(const X11InputEventPoster&) = delete;
  X11InputEventPoster& operator=(const X11InputEventPoster&) = delete;

  bool post(const InputEvent& event, const Uuid& source) override;
  std::optional<DisplayPoint> cursorLocation() const override;
  bool performGesture(DesktopGesture gesture, const Uuid& source) override;
  std::size_t queuedInput(const Uuid& source) const override;
  void dropQueuedInput(const Uuid& source) override;

  // Events and texts not yet fully carried out.
  std::size_t pendingCount() const { return pending_.size(); }

  // A turn of typing stops after this much work (or this many characters), and lets the
  // main queue run other work before the next piece.
  static constexpr auto turnBudget = std::chrono::microseconds(1000);
  static constexpr std::size_t maxCharactersPerTurn = 64;

 private:
  struct TypeText {
    std::u32string characters;
    std::size_t next = 0;
  };
  struct PressChord {
    std::vector<std::uint32_t> keysyms;
  };
  using Work = std::variant<InputEvent, TypeText, PressChord>;
  struct Pending {
    Work work;
    Uuid source;
  };

  // What is set up on one connection; made again on every new connection.
  struct Session {
    Session(const X11Connection& connection, X11KeymapWatcher& keymaps);
    xcb_connection_t* c;
    xcb_window_t root;
    X11SpareKeys spare;
    std::unique_ptr<X11Keyboard> keyboard;  // null without XKB: keys cannot be posted
    X11DesktopGestures gestures;
    std::optional<std::pair<std::int16_t, std::int16_t>> pointer;  // last motion sent
    std::map<std::uint16_t, xcb_keycode_t> heldKeys;               // virtual key → keycode
    std::map<std::int64_t, xcb_keycode_t> heldMedia;               // key type → keycode
    std::set<std::uint8_t> heldButtons;
  };

  Session* session();
  void pump();
  void schedulePump(std::optional<TimePoint> at);
  void scheduleRestore();
  void restoreExpired();
  void endSession();
  void enqueue(Work work, const Uuid& source);
  // What an entry adds to its source's queuedInput(): its characters not yet typed, or one.
  static std::size_t weight(const Pending& pending);

  bool carryOut(Session& session, const InputEvent& event);
  void postPointer(Session& session, const InputEvent& event);
  void postScroll(Session& session, const InputEvent& event);
  void postKey(Session& session, const InputEvent& event);
  void postMedia(Session& session, const InputEvent& event);
  // Types from text.next until the turn's budget is spent (typed counts the turn's
  // characters). False when the text is not finished: typing resumes in a later turn, at
  // wait when it waits for a spare key.
  bool typeSome(Session& session, TypeText& text, TimePoint deadline, std::size_t& typed,
                std::optional<TimePoint>& wait);
  bool pressChord(Session& session, const PressChord& chord, std::optional<TimePoint>& wait);
  std::optional<KeyStroke> strokeForCharacter(Session& session, char32_t character);
  std::optional<std::string_view> keyNameFor(std::uint16_t code) const;

  SerialQueue& mainQueue_;
  const UserDefaults& defaults_;
  const std::shared_ptr<X11KeymapWatcher> keymaps_;
  X11Link link_;
  std::unique_ptr<Session> session_;
  ScrollClicks scroll_;
  std::deque<Pending> pending_;
  std::map<Uuid, std::size_t> queued_;  // queuedInput() of each source with pending work
  bool pumpScheduled_ = false;
  WorkHandle pumpTimer_;
  WorkHandle restoreTimer_;
  // Tasks on the main queue check this before touching the poster.
  std::shared_ptr<char> alive_ = std::make_shared<char>();

  mutable std::mutex pointerMutex_;
  mutable X11Link pointerLink_;
};

}  // namespace tapdeck

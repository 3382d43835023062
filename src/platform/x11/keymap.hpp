#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/serial_queue.hpp"
#include "platform/x11/display.hpp"
#include "platform/xkb/keymap_source.hpp"

namespace tapdeck {

// How long X11KeymapWatcher gathers a burst of notifications, and waits between attempts to
// reach a server that has gone away.
struct X11KeymapTiming {
  Duration settleDelay = seconds(0.1);
  Duration reconnectDelay = seconds(2.0);
};

// The X server's XKB keymap, read on a connection of this object's own: the only reader of
// the keymap in the X11 backend. It follows the server's notifications of a new keyboard, a
// changed map and a changed group, and serves two views:
// - current(), for the input poster: the keymap as the server holds it now, read again at the
//   first call after a change (announcements already sent are taken in first);
// - the KeymapSource (keymap(), observe()), for the key translator: the keymap as of the last
//   settled burst. Notifications are gathered for settleDelay, so that a setxkbmap call ends
//   in one reload and one call of each observer, and nothing is reported when the keymap, the
//   group and the rules names end where they began, as after the first key that XTEST injects
//   (the server then switches the core keyboard to its XTEST device and says so).
//
// The poster binds spare keys for the moment (X11SpareKeys): map changes that touch only the
// keys setOwnKeys() names are its own and no change of the keymap for either view.
//
// The connection comes from the display's link, so a server that goes away is logged once
// with the other parts; until it is back there is no keymap. The watcher tries to reconnect
// every reconnectDelay and whenever a view asks, and tells its observers when the server's
// keymap differs from the one they last saw.
//
// Main thread only: everything runs on mainQueue, which must outlive this object; a thread of
// this object only watches the connection for something to read and hands over to the queue.
class X11KeymapWatcher final : public KeymapSource,
                               public std::enable_shared_from_this<X11KeymapWatcher> {
 public:
  using Timing = X11KeymapTiming;
  using OwnKeys = std::function<bool(xcb_keycode_t)>;

  // Connects at once when a server answers, else at the first view's asking or retry.
  static std::shared_ptr<X11KeymapWatcher> create(const X11Display& display, SerialQueue& mainQueue,
                                                  Timing timing = {});
  ~X11KeymapWatcher() override;
  X11KeymapWatcher(const X11KeymapWatcher&) = delete;
  X11KeymapWatcher& operator=(const X11KeymapWatcher&) = delete;

  // The poster's view: the keymap now, null without a server that offers XKB.
  std::shared_ptr<const XkbKeymapState> current();
  // One owner at a time; nothing: no keys are anyone's own.
  void setOwnKeys(OwnKeys own) { own_ = std::move(own); }

  std::shared_ptr<const XkbKeymapState> keymap() const override { return reported_; }
  bool reach() override;
  [[nodiscard]] Subscription observe(std::function<void()> onChange) override;

  // Takes in, after one round trip, every notification the server has sent so far, as if its
  // arrival had been seen: the settle delay then runs from now. For callers that have just
  // changed the server and must not depend on the watching thread's timing (tests).
  void readPendingNotifications();

 private:
  struct Session;
  struct Observers {
    std::uint64_t nextID = 0;
    std::map<std::uint64_t, std::function<void()>> handlers;
  };

  X11KeymapWatcher(X11Link link, SerialQueue& queue, Timing timing);

  // Reads what the connection holds and follows the connection: set up anew when it is new,
  // dropped when it failed. The connection while there is a session, else null.
  const X11Connection* pump();
  bool setUp(const X11Connection& connection);
  bool selectEvents(const X11Connection& connection);
  std::shared_ptr<const XkbKeymapState> load(const X11Connection& connection);
  void handle(const xcb_generic_event_t& event);
  bool onlyOwnKeys(const xcb_generic_event_t& mapNotify) const;
  void reloadIfStale();
  void armSettle();
  void settle();
  void lose();
  void scheduleRetry();
  void retry();
  void readNow();
  void notifyIfChanged();
  static std::string fingerprintOf(const XkbKeymapState& state);

  X11Link link_;
  SerialQueue& queue_;
  const Timing timing_;
  std::shared_ptr<xkb_context> context_;
  OwnKeys own_;
  std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
  std::shared_ptr<const XkbKeymapState> live_;
  std::shared_ptr<const XkbKeymapState> reported_;
  std::string lastSeen_;
  bool stale_ = false;
  bool warnedNoXkb_ = false;
  WorkHandle settleTimer_;
  WorkHandle retryTimer_;
  // Last, so that its watch thread ends before anything it may reach.
  std::unique_ptr<Session> session_;
};

}  // namespace tapdeck

#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/clock.hpp"

namespace tapdeck {

// The keys of the server's keyboard that have no keysym at all, bound for the moment to
// keysyms that no key of the layout produces, so that they can be typed.
//
// A client reads what a key means from the server when it handles the press, which can be a
// while after the press was sent; a binding is therefore kept for `hold` after its last use
// before it is bound to something else or restored. Restoring writes back the empty binding
// the key had. Main thread only; the owner keeps the connection alive for as long as this.
class X11SpareKeys {
 public:
  static constexpr Duration hold = std::chrono::milliseconds(500);

  explicit X11SpareKeys(xcb_connection_t* connection) : connection_(connection) {}

  // Reads the core keyboard mapping (a round trip) for the keys without keysyms. A binding
  // of ours that the server no longer holds (a new layout replaced it) is forgotten.
  void refresh();

  // The key bound to keysym, binding a spare key when none is (changed is then set, and the
  // caller must make a round trip before pressing it, so that clients can learn the new
  // meaning first); nothing while every spare key is held by a recent binding. Counts as a
  // use at now.
  std::optional<xcb_keycode_t> bind(std::uint32_t keysym, TimePoint now, bool& changed);
  // When a binding can next be changed (for a caller that found none free): nothing when
  // there are no spare keys at all.
  std::optional<TimePoint> nextFree() const;
  // When the earliest binding may be restored; nothing without bindings.
  std::optional<TimePoint> nextExpiry() const;
  // Restores the bindings whose hold has passed at now.
  void restoreExpired(TimePoint now);
  // Restores every binding at once (the process is ending).
  void restoreAll();
  // After the server went away: its bindings went with it.
  void forget();

  // Keys that are spare or hold a binding of ours.
  bool isSpare(xcb_keycode_t key) const { return spare_.count(key) != 0; }
  std::size_t boundCount() const { return bindings_.size(); }

 private:
  struct Binding {
    std::uint32_t keysym = 0;
    TimePoint lastUse;
  };
  void write(xcb_keycode_t key, std::uint32_t keysym);

  xcb_connection_t* const connection_;
  bool read_ = false;
  std::uint8_t keysymsPerKeycode_ = 0;
  std::set<xcb_keycode_t> spare_;
  std::map<xcb_keycode_t, Binding> bindings_;
};

}  // namespace tapdeck

#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tapdeck {

// A reply that xcb allocated, freed with its owner.
template <class Reply>
using X11Reply = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
X11Reply<Reply> ownReply(Reply* reply) {
  return X11Reply<Reply>(reply, &std::free);
}

// An owned connection to an X server.
class X11Connection {
 public:
  // Nothing when no server answers at displayName (nothing: $DISPLAY).
  static std::optional<X11Connection> open(const std::optional<std::string>& displayName);

  xcb_connection_t* get() const { return connection_.get(); }
  const xcb_screen_t* screen() const { return screen_; }
  bool hasError() const { return xcb_connection_has_error(get()) != 0; }

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };

  X11Connection(xcb_connection_t* connection, const xcb_screen_t* screen)
      : connection_(connection), screen_(screen) {}

  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  const xcb_screen_t* screen_;
};

class X11Link;

// One X server as the platform's X11 parts share it: where it is, how a connection to it is
// made, and what they know together about it, so that its loss and its return are each logged
// once however many of their connections notice. Every part takes its connections from here:
// a link (X11Link) where a connection is kept for the life of the part and made again after
// the server comes back, or a plain connection where a thread of the part's own holds one for
// a while (a capture stream, the window list's watcher).
//
// A copy shares the original's server status; both may be used from any thread.
class X11Display {
 public:
  using Opener = std::function<std::optional<X11Connection>(const std::optional<std::string>&)>;

  // displayName: nothing for $DISPLAY. open: how connections are made (tests count them).
  explicit X11Display(std::optional<std::string> displayName = std::nullopt,
                      Opener open = &X11Connection::open);

  const std::optional<std::string>& name() const;
  // A connection of the caller's own; nothing when no server answers. Its loss is the
  // caller's to notice: it is not counted in the shared status.
  std::optional<X11Connection> openConnection() const;
  // A connection kept and made again as the server goes and comes back; see X11Link.
  X11Link link() const;

 private:
  friend class X11Link;
  struct Server;
  std::shared_ptr<Server> server_;
};

// One connection to the X server for one purpose, kept for the life of its owner rather than
// opened per call. get() first reads what the server has sent (handing each event to onEvent,
// when given), which is how a server that has gone away shows (its socket ends); the
// connection is then dropped, the loss reported to the display's shared status, and the same
// call connects again if a server answers. Not thread-safe: the owner serialises its calls.
class X11Link {
 public:
  using EventHandler = std::function<void(const xcb_generic_event_t&)>;

  // The connection, or null while no server answers.
  const X11Connection* get(const EventHandler& onEvent = nullptr);
  // True once after get() made a new connection or found events on it (or errors of
  // requests that did not wait for a reply): what an owner that caches answers and selects
  // the events that change them looks at.
  bool takeNews() { return std::exchange(news_, false); }
  // True once after get() made a new connection: whatever the owner set up on the previous
  // one is gone.
  bool takeReconnected() { return std::exchange(reconnected_, false); }

 private:
  friend class X11Display;
  explicit X11Link(std::shared_ptr<X11Display::Server> server) : server_(std::move(server)) {}

  std::shared_ptr<X11Display::Server> server_;
  std::optional<X11Connection> connection_;
  std::uint64_t connectedEpoch_ = 0;
  bool news_ = false;
  bool reconnected_ = false;
};

}  // namespace tapdeck

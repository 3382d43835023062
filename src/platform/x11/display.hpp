#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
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

// What the X11 parts of one platform know together about their server, so that its loss and
// its return are each logged once, however many of their connections notice. Thread-safe.
class X11ServerStatus {
 public:
  // displayName: for the log lines (nothing: $DISPLAY as it is now).
  explicit X11ServerStatus(const std::optional<std::string>& displayName);

  // The losses reported so far; a connection made now belongs to this epoch.
  std::uint64_t epoch() const;
  // A connection made in connectedEpoch found the server gone: logged unless another
  // connection has reported a loss since then.
  void reportLost(std::uint64_t connectedEpoch);
  // A connection was made: logged when the server had been reported gone.
  void reportConnected();

 private:
  const std::string displayName_;
  mutable std::mutex mutex_;
  std::uint64_t epoch_ = 0;
  bool lost_ = false;
};

// One connection to the X server for one purpose (trust polls, display bounds), kept for the
// life of its owner rather than opened per call. get() reads what the server has sent, which
// is how a server that has gone away shows (its socket ends); the connection is then dropped
// and later calls connect again. Not thread-safe: the owner serialises its calls.
class X11Link {
 public:
  using Opener = std::function<std::optional<X11Connection>(const std::optional<std::string>&)>;

  X11Link(std::optional<std::string> displayName, std::shared_ptr<X11ServerStatus> status,
          Opener open = &X11Connection::open);

  // The connection, or null while no server answers.
  const X11Connection* get();
  // True once after get() made a new connection or found events on it (or errors of
  // requests that did not wait for a reply): what an owner that caches answers and selects
  // the events that change them looks at.
  bool takeNews() { return std::exchange(news_, false); }

 private:
  const std::optional<std::string> displayName_;
  const std::shared_ptr<X11ServerStatus> status_;
  const Opener open_;
  std::optional<X11Connection> connection_;
  std::uint64_t connectedEpoch_ = 0;
  bool news_ = false;
};

}  // namespace tapdeck

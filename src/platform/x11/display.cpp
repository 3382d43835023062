#include "platform/x11/display.hpp"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/log.hpp"

namespace tapdeck {

std::optional<X11Connection> X11Connection::open(const std::optional<std::string>& displayName) {
  int screenNumber = 0;
  xcb_connection_t* connection =
      xcb_connect(displayName ? displayName->c_str() : nullptr, &screenNumber);
  // xcb_connect never returns null; a failed connection must still be disconnected.
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return std::nullopt;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int index = 0; screens.rem > 0 && index < screenNumber; ++index) {
    xcb_screen_next(&screens);
  }
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return std::nullopt;
  }
  return X11Connection(connection, screens.data);
}

namespace {

std::string describeDisplay(const std::optional<std::string>& displayName) {
  if (displayName) return *displayName;
  const char* environment = std::getenv("DISPLAY");
  return environment != nullptr ? environment : "(no DISPLAY)";
}

}  // namespace

// The losses are counted in epochs: a link that connected in an epoch and finds the server
// gone reports it only if no other link has done so since, so one loss is one log line.
struct X11Display::Server {
  Server(std::optional<std::string> displayName, Opener open)
      : name(std::move(displayName)), open(std::move(open)), described(describeDisplay(name)) {}

  std::uint64_t epoch() const {
    std::lock_guard lock(mutex);
    return currentEpoch;
  }

  void reportLost(std::uint64_t connectedEpoch) {
    {
      std::lock_guard lock(mutex);
      if (connectedEpoch != currentEpoch) return;  // another link has told of this loss
      ++currentEpoch;
      lost = true;
    }
    logger("platform")->warn("the X server at {} has gone away", described);
  }

  void reportConnected() {
    {
      std::lock_guard lock(mutex);
      if (!lost) return;
      lost = false;
    }
    logger("platform")->info("the X server at {} is back", described);
  }

  const std::optional<std::string> name;
  const Opener open;
  const std::string described;  // for the log lines: $DISPLAY as it was at the start
  mutable std::mutex mutex;
  std::uint64_t currentEpoch = 0;
  bool lost = false;
};

X11Display::X11Display(std::optional<std::string> displayName, Opener open)
    : server_(std::make_shared<Server>(std::move(displayName), std::move(open))) {}

const std::optional<std::string>& X11Display::name() const { return server_->name; }

std::optional<X11Connection> X11Display::openConnection() const {
  return server_->open(server_->name);
}

X11Link X11Display::link() const { return X11Link(server_); }

const X11Connection* X11Link::get(const EventHandler& onEvent) {
  if (connection_) {
    // Reading first notices a server whose socket has ended, before anything is written to
    // it.
    xcb_connection_t* c = connection_->get();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      news_ = true;
      if (onEvent) onEvent(*event);
      std::free(event);
    }
    if (!connection_->hasError()) return &*connection_;
    connection_.reset();
    server_->reportLost(connectedEpoch_);
  }
  const std::uint64_t epoch = server_->epoch();
  connection_ = server_->open(server_->name);
  if (!connection_) return nullptr;
  connectedEpoch_ = epoch;
  news_ = true;
  reconnected_ = true;
  server_->reportConnected();
  return &*connection_;
}

}  // namespace tapdeck

#include "platform/x11/display.hpp"

#include <cstdlib>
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

X11ServerStatus::X11ServerStatus(const std::optional<std::string>& displayName)
    : displayName_(describeDisplay(displayName)) {}

std::uint64_t X11ServerStatus::epoch() const {
  std::lock_guard lock(mutex_);
  return epoch_;
}

void X11ServerStatus::reportLost(std::uint64_t connectedEpoch) {
  {
    std::lock_guard lock(mutex_);
    if (connectedEpoch != epoch_) return;  // another connection has told of this loss
    ++epoch_;
    lost_ = true;
  }
  logger("platform")->warn("the X server at {} has gone away", displayName_);
}

void X11ServerStatus::reportConnected() {
  {
    std::lock_guard lock(mutex_);
    if (!lost_) return;
    lost_ = false;
  }
  logger("platform")->info("the X server at {} is back", displayName_);
}

X11Link::X11Link(std::optional<std::string> displayName, std::shared_ptr<X11ServerStatus> status,
                 Opener open)
    : displayName_(std::move(displayName)), status_(std::move(status)), open_(std::move(open)) {}

const X11Connection* X11Link::get() {
  if (connection_) {
    // Reading first notices a server whose socket has ended, before anything is written to
    // it. What arrives is only noted: the owner asked for it to learn that something changed.
    xcb_connection_t* c = connection_->get();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      news_ = true;
      std::free(event);
    }
    if (!connection_->hasError()) return &*connection_;
    connection_.reset();
    status_->reportLost(connectedEpoch_);
  }
  const std::uint64_t epoch = status_->epoch();
  connection_ = open_(displayName_);
  if (!connection_) return nullptr;
  connectedEpoch_ = epoch;
  news_ = true;
  status_->reportConnected();
  return &*connection_;
}

}  // namespace tapdeck

/*
 * Keeps one X connection, passing its waiting events to the owner before looking for a loss. A
 * loss found in get() is reported, and the same call then tries to connect again.
 */
#include "platform/x11/event_link.hpp"

#include <cstdlib>
#include <utility>

namespace tapdeck {

X11EventLink::X11EventLink(std::optional<std::string> displayName,
                           std::shared_ptr<X11ServerStatus> status, X11Link::Opener open)
    : displayName_(std::move(displayName)), status_(std::move(status)), open_(std::move(open)) {}

const X11Connection* X11EventLink::get(const EventHandler& onEvent, bool& fresh) {
  fresh = false;
  if (connection_) {
    xcb_connection_t* c = connection_->get();
    // The handler may use the event only during the call, as it is freed right after.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      onEvent(*event);
      std::free(event);
    }
    if (!connection_->hasError()) return &*connection_;
    connection_.reset();
    status_->reportLost(connectedEpoch_);
  }
  // Read before connecting, so the recorded epoch is not one that began after the connection
  // opened.
  const std::uint64_t epoch = status_->epoch();
  connection_ = open_(displayName_);
  if (!connection_) return nullptr;
  connectedEpoch_ = epoch;
  status_->reportConnected();
  fresh = true;
  return &*connection_;
}

}  // namespace tapdeck

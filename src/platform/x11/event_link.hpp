#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11/display.hpp"

namespace tapdeck {

// A connection kept for the life of its owner that, unlike X11Link, hands the events it
// receives to its owner: get() first passes every event already sent to onEvent, then
// notices a server that has gone (its loss is reported to the shared status once) and
// connects again on a later call. Main thread only.
class X11EventLink {
 public:
  using EventHandler = std::function<void(const xcb_generic_event_t&)>;

  X11EventLink(std::optional<std::string> displayName, std::shared_ptr<X11ServerStatus> status,
               X11Link::Opener open = &X11Connection::open);

  // The connection, or null while no server answers. fresh is set when this call made a new
  // connection (whatever was set up on the previous one is gone).
  const X11Connection* get(const EventHandler& onEvent, bool& fresh);

 private:
  const std::optional<std::string> displayName_;
  const std::shared_ptr<X11ServerStatus> status_;
  const X11Link::Opener open_;
  std::optional<X11Connection> connection_;
  std::uint64_t connectedEpoch_ = 0;
};

}  // namespace tapdeck

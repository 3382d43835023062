#pragma once

#include <memory>

#include "core/clock.hpp"
#include "platform/service_advertiser.hpp"

namespace tapdeck {

// Publishes through the Avahi daemon on the system bus (libavahi-client), from Avahi's own
// event-loop thread; handlers hop to the caller's queue.
//
// - No daemon, or the daemon or bus going away, is a failure reported with Avahi's error text
//   ("Daemon not running", ...). The advertiser keeps trying on its own: with the bus up it
//   waits for the daemon to appear (Avahi's no-fail client mode); without a bus, or after a
//   lost connection, it reconnects every retryDelay. Once the daemon answers, the service is
//   registered again and onEstablished reports it.
// - A name conflict takes Avahi's alternative name ("Name #2", ...) and registers again.
// - Avahi has no notion of peer-to-peer links: it publishes on every interface the daemon
//   serves (the daemon's allow/deny-interfaces decide which), so includePeerToPeer has no
//   effect with this backend.
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
 public:
  explicit AvahiServiceAdvertiser(Duration retryDelay = seconds(5.0));
  ~AvahiServiceAdvertiser() override;

  AvahiServiceAdvertiser(const AvahiServiceAdvertiser&) = delete;
  AvahiServiceAdvertiser& operator=(const AvahiServiceAdvertiser&) = delete;

  using ServiceAdvertiser::publish;
  void publish(const ServiceDescription& service, SerialQueue& queue, Handlers handlers) override;
  void withdraw() override;

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace tapdeck

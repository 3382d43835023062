#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/serial_queue.hpp"

namespace tapdeck {

// A DNS-SD service to publish in the default domain.
struct ServiceDescription {
  std::string name;  // instance name, e.g. the computer's name
  std::string type;  // e.g. "_example._tcp"
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;  // TXT record, key=value pairs in order
  // Whether direct peer-to-peer links may carry the service too. A backend whose system has
  // no such links accepts the flag and documents what it does with it.
  bool includePeerToPeer = true;

  bool operator==(const ServiceDescription&) const = default;
};

// Publishes one service at a time. Methods may be called from any thread and return at once;
// the work happens in the background and its outcome reaches the handlers on the queue given
// to publish().
class ServiceAdvertiser {
 public:
  using FailureHandler = std::function<void(const std::string& errorText)>;
  using EstablishedHandler = std::function<void(const std::string& registeredName)>;
  struct Handlers {
    // A failure now or later (no daemon, daemon gone, name unusable, ...), once per failure:
    // a lasting outage is reported once, not on every retry.
    FailureHandler onFailure;
    // The service is registered, under the name given (which differs from the requested one
    // after a name conflict). Also after recovering from a failure.
    EstablishedHandler onEstablished;
  };

  virtual ~ServiceAdvertiser() = default;

  // Publishes service, replacing an earlier publication. Handlers run on queue, which must
  // stay valid until the next publish() or withdraw() or the advertiser's destruction.
  // Called on queue, those also end all reports about the old publication, including ones
  // already queued; from another thread, a handler already running may still finish.
  virtual void publish(const ServiceDescription& service, SerialQueue& queue,
                       Handlers handlers) = 0;
  void publish(const ServiceDescription& service, SerialQueue& queue, FailureHandler onFailure) {
    publish(service, queue, Handlers{std::move(onFailure), {}});
  }

  // Removes the publication, if any. Destroying the advertiser withdraws too.
  virtual void withdraw() = 0;
};

}  // namespace tapdeck

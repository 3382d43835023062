#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/service_advertiser.hpp"

namespace tapdeck {

// Publishes nothing: records the current publication for inspection and lets a test play
// the daemon's part by reporting establishment or failure to the publisher's handlers.
class FakeServiceAdvertiser final : public ServiceAdvertiser {
 public:
  FakeServiceAdvertiser() = default;
  ~FakeServiceAdvertiser() override;

  FakeServiceAdvertiser(const FakeServiceAdvertiser&) = delete;
  FakeServiceAdvertiser& operator=(const FakeServiceAdvertiser&) = delete;

  using ServiceAdvertiser::publish;
  void publish(const ServiceDescription& service, SerialQueue& queue, Handlers handlers) override;
  void withdraw() override;

  // What is published now; none before the first publish() and after withdraw().
  std::optional<ServiceDescription> current() const;
  // How many times publish() has been called.
  std::size_t publishCount() const;

  // Post onEstablished / onFailure to the current publication's queue, as a daemon would.
  // They return false, posting nothing, when nothing is published.
  bool establish(const std::string& registeredName);
  bool fail(const std::string& errorText);

 private:
  struct Publication {
    ServiceDescription service;
    SerialQueue* queue;
    Handlers handlers;
    std::uint64_t generation;
  };

  template <class Handler>
  bool deliver(Handler Handlers::*which, const std::string& argument);

  mutable std::mutex mutex_;
  std::optional<Publication> publication_;
  std::size_t publishCount_ = 0;
  // Shared with queued deliveries so that stale ones (replaced, withdrawn, destroyed) drop out.
  const std::shared_ptr<std::atomic<std::uint64_t>> current_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace tapdeck

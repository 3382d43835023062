/*
 * Holds one publication at a time and posts the outcomes a test reports to that publication's
 * queue. Publishing, withdrawing and destruction each raise a shared counter, and a queued
 * delivery calls its handler only if the counter still has the value it was posted with.
 */
#include "platform/fake/fake_service_advertiser.hpp"

#include <utility>

namespace tapdeck {

// Queued deliveries own a share of the counter, so they can still compare against it once this
// object is gone.
FakeServiceAdvertiser::~FakeServiceAdvertiser() { current_->fetch_add(1); }

void FakeServiceAdvertiser::publish(const ServiceDescription& service, SerialQueue& queue,
                                    Handlers handlers) {
  std::lock_guard lock(mutex_);
  // fetch_add returns the old value: from 0 the first publication gets 1, and a second publish
  // makes it 2, which silences deliveries carrying 1.
  const auto generation = current_->fetch_add(1) + 1;
  publication_ = Publication{service, &queue, std::move(handlers), generation};
  ++publishCount_;
}

void FakeServiceAdvertiser::withdraw() {
  std::lock_guard lock(mutex_);
  current_->fetch_add(1);
  publication_.reset();
}

std::optional<ServiceDescription> FakeServiceAdvertiser::current() const {
  std::lock_guard lock(mutex_);
  if (!publication_) return std::nullopt;
  return publication_->service;
}

std::size_t FakeServiceAdvertiser::publishCount() const {
  std::lock_guard lock(mutex_);
  return publishCount_;
}

bool FakeServiceAdvertiser::establish(const std::string& registeredName) {
  return deliver(&Handlers::onEstablished, registeredName);
}

bool FakeServiceAdvertiser::fail(const std::string& errorText) {
  return deliver(&Handlers::onFailure, errorText);
}

template <class Handler>
bool FakeServiceAdvertiser::deliver(Handler Handlers::*which, const std::string& argument) {
  std::lock_guard lock(mutex_);
  if (!publication_) return false;
  Handler handler = publication_->handlers.*which;
  // An empty handler gets no post, yet the result is still true because something is published.
  if (handler) {
    publication_->queue->post(
        [current = current_, generation = publication_->generation, handler, argument] {
          if (current->load() == generation) handler(argument);
        });
  }
  return true;
}

}  // namespace tapdeck

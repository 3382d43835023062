/*
 * Plays a listening socket in memory. State reports and new connections are posted to the server
 * queue, and each task looks up the listener and its handlers only when it runs, so a cancel()
 * made in between silences it. The factory numbers the listeners, keeps them for inspection and
 * can fail one creation on request.
 */
#include "server/memory_listener.hpp"

#include <utility>

namespace tapdeck {

MemoryListener::MemoryListener(SerialQueue& queue, ListenerParameters parameters,
                               std::uint16_t port)
    : queue_(queue), parameters_(std::move(parameters)), port_(port) {}

void MemoryListener::start(StateHandler onState, ConnectionHandler onConnection) {
  if (started_) return;
  started_ = true;
  onState_ = std::move(onState);
  onConnection_ = std::move(onConnection);
  report({ListenerState::Kind::ready, {}});
}

void MemoryListener::cancel() {
  ended_ = true;
  // Reports already posted find no handler and are dropped.
  onState_ = nullptr;
  onConnection_ = nullptr;
}

std::shared_ptr<MemoryTransport> MemoryListener::connect(SerialQueue& phoneQueue,
                                                         std::string remoteAddress) {
  if (!isListening()) return nullptr;
  auto [serverEnd, phoneEnd] = MemoryTransport::makePair(queue_, phoneQueue);
  serverEnd->setRemoteAddress(std::move(remoteAddress));
  // Listening is checked again inside the task, because cancel() or fail() may come after
  // connect() has returned the phone's end.
  queue_.post([weak = weak_from_this(), serverEnd = std::move(serverEnd)]() mutable {
    auto self = weak.lock();
    if (!self || !self->isListening() || !self->onConnection_) {
      serverEnd->cancel();  // the phone reads the end of the stream
      return;
    }
    // Called through a copy, since a handler that cancels the listener would otherwise destroy
    // itself while running.
    auto handler = self->onConnection_;
    handler(IncomingConnection{std::move(serverEnd), [] { return std::string("memory"); }});
  });
  return phoneEnd;
}

void MemoryListener::fail(std::error_code error) {
  if (!isListening()) return;
  // Unlike cancel(), this keeps onState_, which the posted report still needs.
  report({ListenerState::Kind::failed, error});
  ended_ = true;
}

void MemoryListener::enterWaiting(std::error_code error) {
  report({ListenerState::Kind::waiting, error});
}

void MemoryListener::becomeReady() { report({ListenerState::Kind::ready, {}}); }

void MemoryListener::report(ListenerState state) {
  // The weak pointer lets the listener be destroyed with reports still queued.
  queue_.post([weak = weak_from_this(), state] {
    auto self = weak.lock();
    if (!self || !self->onState_) return;
    auto handler = self->onState_;  // the handler may cancel this listener
    handler(state);
  });
}

MemoryListenerFactory::MemoryListenerFactory(SerialQueue& queue, std::uint16_t firstPort)
    : queue_(queue), nextPort_(firstPort) {}

Result<std::shared_ptr<Listener>> MemoryListenerFactory::makeListener(
    const ListenerParameters& parameters) {
  ++creationCount_;
  // Taking the error clears it, so the next call succeeds. The failed call is counted but uses up
  // no port.
  if (nextError_) return *std::exchange(nextError_, std::nullopt);
  // A fixed port leaves nextPort_ alone: requests for none, 8080 and none give 50000, 8080 and
  // 50001 by default.
  const std::uint16_t port = parameters.port ? *parameters.port : nextPort_++;
  auto listener = std::make_shared<MemoryListener>(queue_, parameters, port);
  listeners_.push_back(listener);
  return std::shared_ptr<Listener>(listener);
}

std::shared_ptr<MemoryListener> MemoryListenerFactory::latest() const {
  return listeners_.empty() ? nullptr : listeners_.back();
}

}  // namespace tapdeck

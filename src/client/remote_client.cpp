/*
 * Lets a caller block on a connection that reports by events. The connection hands its events to
 * push, which queues them under the mutex and wakes waiters; next and the waitFor methods take
 * them out on the caller's thread. Closed is final: once it has been taken, next returns nothing
 * without waiting.
 */
#include "client/remote_client.hpp"

#include <future>
#include <utility>

#include "client/client_error.hpp"
#include "core/asio_queue.hpp"

namespace tapdeck {

RemoteClient::RemoteClient(TcpEndpoint endpoint, ClientConnection::Options options)
    : queue_(std::make_unique<AsioQueue>("td-client")) {
  // The queue exists before the connection that refers to it, and the mutex and inbox are ready
  // before this body runs, so events can arrive as soon as start is called.
  connection_ = makeTcpClientConnection(*queue_, std::move(endpoint), std::move(options),
                                        [this](Event event) { push(std::move(event)); });
  connection_->start();
}

RemoteClient::~RemoteClient() {
  // The socket is closed and released on its own thread before that thread ends.
  std::promise<void> released;
  // The wait below keeps released alive for the task. It would never end on the queue's own
  // thread, so the client must be destroyed from another one.
  queue_->post([&released, connection = std::move(connection_)]() mutable {
    connection->close();
    connection.reset();
    released.set_value();
  });
  released.get_future().wait();
  queue_.reset();
}

void RemoteClient::push(Event event) {
  {
    std::lock_guard lock(mutex_);
    if (const auto* closed = std::get_if<ClientConnection::Closed>(&event)) {
      // Recorded on arrival, so reachedHost can answer while Closed is still waiting in the inbox.
      reachedHost_ = closed->reachedHost;
    }
    inbox_.push_back(std::move(event));
  }
  arrived_.notify_all();
}

std::optional<RemoteClient::Event> RemoteClient::next(Timeout timeout) {
  std::unique_lock lock(mutex_);
  if (closed_) return std::nullopt;
  // The predicate covers spurious wakeups and events queued earlier; even a zero or negative
  // timeout returns an event that is already there.
  if (!arrived_.wait_for(lock, timeout, [&] { return !inbox_.empty(); })) return std::nullopt;
  Event event = std::move(inbox_.front());
  inbox_.pop_front();
  if (std::holds_alternative<ClientConnection::Closed>(event)) closed_ = true;
  return event;
}

bool RemoteClient::reachedHost() const {
  std::lock_guard lock(mutex_);
  return reachedHost_;
}

template <class Wanted>
Result<Wanted> RemoteClient::waitForStep(Timeout timeout) {
  // One deadline spans all events: with a 10 s timeout and an unrelated event after 4 s, the next
  // wait gets 6 s. Unrelated events are dropped, so the steps must be awaited in handshake order.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto event = next(deadline - std::chrono::steady_clock::now());
    if (!event) return ClientError::timedOut;
    if (auto* wanted = std::get_if<Wanted>(&*event)) return std::move(*wanted);
    if (const auto* rejected = std::get_if<ClientConnection::Rejected>(&*event)) {
      return rejectionError(rejected->reason);
    }
    if (const auto* closed = std::get_if<ClientConnection::Closed>(&*event)) {
      return closed->error ? closed->error : make_error_code(ClientError::closedByHost);
    }
  }
}

Result<ClientConnection::CodeShown> RemoteClient::waitForCode(Timeout timeout) {
  return waitForStep<ClientConnection::CodeShown>(timeout);
}

Result<ClientConnection::Paired> RemoteClient::waitForPairing(Timeout timeout) {
  return waitForStep<ClientConnection::Paired>(timeout);
}

Result<ClientConnection::Established> RemoteClient::waitForEstablished(Timeout timeout) {
  return waitForStep<ClientConnection::Established>(timeout);
}

}  // namespace tapdeck

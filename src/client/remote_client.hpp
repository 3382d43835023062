#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "client/client_connection.hpp"
#include "core/result.hpp"

namespace tapdeck {

class AsioQueue;

// A ClientConnection over TCP for callers that wait: the command line, tests and benchmarks.
// The connection runs on the client's own thread and its events are queued for next(). The
// connection starts at once.
class RemoteClient {
 public:
  using Event = ClientConnection::Event;
  using Timeout = std::chrono::steady_clock::duration;

  RemoteClient(TcpEndpoint endpoint, ClientConnection::Options options);
  ~RemoteClient();
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  // The next event, or nothing when none comes within timeout. After Closed, nothing.
  std::optional<Event> next(Timeout timeout);

  // Waits for the handshake's next step. The failures: the refusal as a ClientError, the
  // error of a Closed event (closedByHost when the host just ended the connection), or
  // ClientError::timedOut.
  Result<ClientConnection::CodeShown> waitForCode(Timeout timeout);
  Result<ClientConnection::Paired> waitForPairing(Timeout timeout);
  Result<ClientConnection::Established> waitForEstablished(Timeout timeout);

  void confirm() { connection_->confirm(); }
  void send(const ClientMessage& message) { connection_->send(message); }
  void sendPlaintext(Bytes plaintext) { connection_->sendPlaintext(std::move(plaintext)); }
  void close() { connection_->close(); }

  // Whether the host was reached, once the connection has closed (for error texts).
  bool reachedHost() const;

 private:
  template <class Wanted>
  Result<Wanted> waitForStep(Timeout timeout);
  void push(Event event);

  std::unique_ptr<AsioQueue> queue_;
  std::shared_ptr<ClientConnection> connection_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Event> inbox_;
  bool closed_ = false;  // Closed has been taken from the inbox
  bool reachedHost_ = false;
};

}  // namespace tapdeck

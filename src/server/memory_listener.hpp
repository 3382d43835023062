#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "server/listener.hpp"
#include "transport/memory_transport.hpp"

namespace tapdeck {

// A listener without sockets, for tests: the test connects in-memory transports to it and
// plays the network's part (failure, waiting). Ready is reported on start(), like a bound
// socket. Its controls are called from the thread that drives the queues.
class MemoryListener final : public Listener, public std::enable_shared_from_this<MemoryListener> {
 public:
  MemoryListener(SerialQueue& queue, ListenerParameters parameters, std::uint16_t port);

  void start(StateHandler onState, ConnectionHandler onConnection) override;
  void cancel() override;
  std::uint16_t port() const override { return port_; }

  // A new connection: the server's end is handed to the listener's handler on its queue; the
  // returned end, on phoneQueue, is the phone's (not started). Null when the listener is not
  // listening (not started, cancelled or failed): the connection is refused. remoteAddress:
  // what the server's end reports as the phone's address.
  std::shared_ptr<MemoryTransport> connect(SerialQueue& phoneQueue,
                                           std::string remoteAddress = defaultRemoteAddress);

  static constexpr const char* defaultRemoteAddress = "192.0.2.1";
  // The network takes the listener down: failed(error) is reported; it accepts no more.
  void fail(std::error_code error);
  // The network is unavailable for a while, then back.
  void enterWaiting(std::error_code error);
  void becomeReady();

  bool isListening() const { return started_ && !ended_; }
  const ListenerParameters& parameters() const { return parameters_; }

 private:
  void report(ListenerState state);

  SerialQueue& queue_;
  const ListenerParameters parameters_;
  const std::uint16_t port_;
  StateHandler onState_;
  ConnectionHandler onConnection_;
  bool started_ = false;
  bool ended_ = false;
};

// Makes MemoryListeners; a test can make the next creation fail and reach every listener
// made so far.
class MemoryListenerFactory final : public ListenerFactory {
 public:
  // Listeners without a fixed port get firstPort, firstPort + 1, ... in order of creation.
  explicit MemoryListenerFactory(SerialQueue& queue, std::uint16_t firstPort = 50'000);

  SerialQueue& queue() const override { return queue_; }
  Result<std::shared_ptr<Listener>> makeListener(const ListenerParameters& parameters) override;

  // The next makeListener() fails with error (once).
  void failNextCreation(std::error_code error) { nextError_ = error; }
  // Calls of makeListener(), failed ones included.
  std::size_t creationCount() const { return creationCount_; }
  // The most recently made listener, or null.
  std::shared_ptr<MemoryListener> latest() const;
  const std::vector<std::shared_ptr<MemoryListener>>& listeners() const { return listeners_; }

 private:
  SerialQueue& queue_;
  std::uint16_t nextPort_;
  std::optional<std::error_code> nextError_;
  std::size_t creationCount_ = 0;
  std::vector<std::shared_ptr<MemoryListener>> listeners_;
};

}  // namespace tapdeck

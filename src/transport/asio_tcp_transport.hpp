#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "transport/transport_base.hpp"

namespace tapdeck {

class AsioQueue;

// A TCP connection whose completions run on an AsioQueue: either accepted by a
// TcpAcceptor (ready as soon as it starts) or made by connect() (preparing, then ready,
// or failed with the connect error). Destroy it on its queue, or after the queue stopped.
class AsioTcpTransport final : public TransportBase {
 public:
  struct Impl;

  // An outgoing connection to a numeric IPv4 or IPv6 address; nothing happens before
  // start(). A malformed address fails at start().
  static std::shared_ptr<AsioTcpTransport> connect(AsioQueue& queue, std::string address,
                                                   std::uint16_t port);

  AsioTcpTransport(AsioQueue& queue, std::unique_ptr<Impl> impl);  // use the factories
  ~AsioTcpTransport() override;

  void start() override;
  void receive(std::size_t length, ReceiveHandler handler) override;
  void send(Bytes data, SendHandler handler) override;
  void cancel() override;
  std::size_t receiveBufferCapacity() const override;
  std::size_t queuedBytes() const override;
  // What each queued send holds beyond its bytes (the buffer's allocation, its handler, its
  // slot in the outbox), counted in queuedBytes() so that a backlog of many small messages is
  // bounded by the memory it really takes.
  static constexpr std::size_t queuedSendOverhead = 128;

  // "address:port" of the other end once connected, for logs; empty before.
  const std::string& remoteDescription() const;

 private:
  std::shared_ptr<AsioTcpTransport> self();
  void becomeReady();
  void noteRemoteAddress();
  void fail(std::error_code error);
  void endConnection();
  void deliver();
  void readMore();
  void writeNext();
  void reportSent(SendHandler handler, std::error_code error);

  std::unique_ptr<Impl> impl_;
};

}  // namespace tapdeck

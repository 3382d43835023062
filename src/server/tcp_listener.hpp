#pragma once

#include <memory>

#include "server/listener.hpp"

namespace tapdeck {

class AsioQueue;

// Listeners on real TCP sockets, on an AsioQueue. Accepted connections have no-delay and
// keep-alive set (a vanished phone is dropped within about 25 s, see TcpAcceptor). A bound
// socket is ready at once; there is no waiting state.
// Running out of descriptors only delays accepting: the listener does not fail for it.
class TcpListenerFactory final : public ListenerFactory {
 public:
  // queue must outlive the factory and its listeners.
  explicit TcpListenerFactory(AsioQueue& queue);

  SerialQueue& queue() const override;
  Result<std::shared_ptr<Listener>> makeListener(const ListenerParameters& parameters) override;

 private:
  AsioQueue& queue_;
};

}  // namespace tapdeck

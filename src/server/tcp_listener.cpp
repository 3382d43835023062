/*
 * Puts a TCP acceptor behind the Listener interface. The factory binds and listens first, so a
 * failure there comes back as makeListener's error and no listener exists. A listener that was
 * made accepts between start() and cancel() or its destruction, handing each connection on
 * together with a way to describe its other end. Its callbacks reach it through weak references
 * and check for cancellation before they call a handler.
 */
#include "server/tcp_listener.hpp"

#include <utility>

#include "core/asio_queue.hpp"
#include "core/weak_call.hpp"
#include "transport/asio_tcp_transport.hpp"
#include "transport/tcp_acceptor.hpp"

namespace tapdeck {
namespace {

class TcpListener final : public Listener, public std::enable_shared_from_this<TcpListener> {
 public:
  TcpListener(AsioQueue& queue, std::shared_ptr<TcpAcceptor> acceptor)
      : queue_(queue), acceptor_(std::move(acceptor)) {}

  ~TcpListener() override { acceptor_->cancel(); }

  void start(StateHandler onState, ConnectionHandler onConnection) override {
    onState_ = std::move(onState);
    onConnection_ = std::move(onConnection);
    // The listener owns the acceptor, so a strong reference in the acceptor's handlers could keep
    // both alive in a cycle.
    auto weak = weak_from_this();
    // The socket is bound and listening already; ready is reported like any later event.
    queue_.post(
        weakCall(weak, &TcpListener::report, ListenerState{ListenerState::Kind::ready, {}}));
    acceptor_->start(
        [weak](std::shared_ptr<Transport> transport) {
          auto self = weak.lock();
          if (!self || self->cancelled_ || !self->onConnection_) return;
          // Keeps the description callback from prolonging the connection: once the transport is
          // gone it returns an empty string.
          std::weak_ptr<Transport> weakTransport = transport;
          // Called through a copy because the handler may cancel this listener, which clears
          // onConnection_ while the call is still running.
          auto handler = self->onConnection_;
          handler(IncomingConnection{std::move(transport), [weakTransport]() -> std::string {
                                       auto strong = weakTransport.lock();
                                       auto* tcp = dynamic_cast<AsioTcpTransport*>(strong.get());
                                       return tcp ? tcp->remoteDescription() : std::string();
                                     }});
        },
        [weak](std::error_code error) {
          if (auto self = weak.lock()) self->report({ListenerState::Kind::failed, error});
        });
  }

  void cancel() override {
    // Stays set for good, so a ready report that start() has queued but not yet delivered is
    // dropped in report().
    cancelled_ = true;
    onState_ = nullptr;
    onConnection_ = nullptr;
    acceptor_->cancel();
  }

  std::uint16_t port() const override { return acceptor_->port(); }

 private:
  void report(const ListenerState& state) {
    if (cancelled_ || !onState_) return;
    auto handler = onState_;  // the handler may cancel this listener
    handler(state);
  }

  AsioQueue& queue_;
  std::shared_ptr<TcpAcceptor> acceptor_;
  StateHandler onState_;
  ConnectionHandler onConnection_;
  bool cancelled_ = false;
};

}  // namespace

TcpListenerFactory::TcpListenerFactory(AsioQueue& queue) : queue_(queue) {}

SerialQueue& TcpListenerFactory::queue() const { return queue_; }

// Without a requested port the acceptor gets 0, which leaves the choice to the system.
Result<std::shared_ptr<Listener>> TcpListenerFactory::makeListener(
    const ListenerParameters& parameters) {
  // Linux has no peer-to-peer links of its own: includePeerToPeer changes nothing here.
  auto acceptor = TcpAcceptor::listen(queue_, parameters.bindAddress, parameters.port.value_or(0));
  if (!acceptor) return acceptor.error();
  return std::shared_ptr<Listener>(std::make_shared<TcpListener>(queue_, std::move(*acceptor)));
}

}  // namespace tapdeck

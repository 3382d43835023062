#include "transport/tcp_acceptor.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <asio/ip/tcp.hpp>

#include "core/asio_queue.hpp"
#include "transport/asio_tcp_socket.hpp"

namespace tapdeck {
namespace {

// Errors that concern one would-be connection, not the listening socket.
bool concernsOneConnection(const std::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == std::errc::protocol_error;
}

void applyConnectionOptions(asio::ip::tcp::socket& socket) {
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
#ifdef TCP_KEEPIDLE
  // A phone that vanished from the network is noticed within seconds, not hours.
  socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>(10), ignored);
#endif
}

}  // namespace

struct TcpAcceptor::Impl {
  explicit Impl(asio::io_context& context) : acceptor(context) {}

  asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;
  bool listening = false;
  bool accepting = false;
  AcceptHandler onAccept;
  FailureHandler onFailure;
};

Result<std::shared_ptr<TcpAcceptor>> TcpAcceptor::listen(AsioQueue& queue,
                                                         const std::string& address,
                                                         std::uint16_t port) {
  std::error_code error;
  const auto ip = asio::ip::make_address(address, error);
  if (error) return systemError(error);
  const asio::ip::tcp::endpoint endpoint(ip, port);

  auto impl = std::make_unique<Impl>(queue.context());
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), error);
  // A restarted host can take its fixed port back while old connections linger.
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return systemError(error);
  const auto bound = acceptor.local_endpoint(error);
  if (error) return systemError(error);
  impl->port = bound.port();
  impl->listening = true;
  return std::make_shared<TcpAcceptor>(queue, std::move(impl));
}

TcpAcceptor::TcpAcceptor(AsioQueue& queue, std::unique_ptr<Impl> impl)
    : queue_(queue), impl_(std::move(impl)) {}

TcpAcceptor::~TcpAcceptor() = default;

std::uint16_t TcpAcceptor::port() const { return impl_->port; }

bool TcpAcceptor::isListening() const { return impl_->listening; }

void TcpAcceptor::start(AcceptHandler onAccept, FailureHandler onFailure) {
  impl_->onAccept = std::move(onAccept);
  impl_->onFailure = std::move(onFailure);
  if (impl_->listening && !impl_->accepting) {
    impl_->accepting = true;
    acceptNext();
  }
}

void TcpAcceptor::acceptNext() {
  impl_->acceptor.async_accept(
      [weak = weak_from_this()](std::error_code error, asio::ip::tcp::socket socket) {
        auto self = weak.lock();
        if (!self || !self->impl_->listening) return;
        if (error) {
          if (!concernsOneConnection(error)) {
            self->fail(error);
            return;
          }
        } else {
          applyConnectionOptions(socket);
          auto connection = adoptTcpSocket(self->queue_, std::move(socket));
          if (self->impl_->onAccept) {
            auto handler = self->impl_->onAccept;  // may cancel and clear the handlers
            handler(std::move(connection));
          }
        }
        if (self->impl_->listening) self->acceptNext();
      });
}

void TcpAcceptor::fail(std::error_code error) {
  auto onFailure = std::move(impl_->onFailure);
  cancel();
  if (onFailure) onFailure(systemError(error));
}

void TcpAcceptor::cancel() {
  if (!impl_->listening) return;
  impl_->listening = false;
  impl_->onAccept = nullptr;
  impl_->onFailure = nullptr;
  std::error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace tapdeck

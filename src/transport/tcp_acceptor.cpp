#include "transport/tcp_acceptor.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <utility>

#include "core/asio_queue.hpp"
#include "core/log.hpp"
#include "transport/asio_tcp_socket.hpp"

namespace tapdeck {
namespace {

// How long accepting rests when the process or the system has no descriptor or memory to
// spare for a new connection.
constexpr auto acceptPause = std::chrono::milliseconds(100);

// Errors that concern one would-be connection, not the listening socket.
bool concernsOneConnection(const std::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == std::errc::protocol_error;
}

// Errors that say there is no room for one more connection just now. The listening socket is
// fine and the connection waits in its backlog; giving the socket up would move the host to
// another port that paired phones do not know.
bool outOfResources(std::error_code error) {
  error = systemError(error);
  return error == std::errc::too_many_files_open ||
         error == std::errc::too_many_files_open_in_system || error == std::errc::no_buffer_space ||
         error == std::errc::not_enough_memory;
}

// A phone that vanishes without closing (out of Wi-Fi range, battery out) is dropped about
// 25 s after it last answered: when idle, keep-alive probes start after 10 s and are sent
// every 5 s, and 3 unanswered ones end it (10 + 3 x 5 s); with data queued, the user timeout
// ends it once sent data has gone 25 s without an acknowledgement (the kernel's default would
// retransmit for about 15 minutes).
constexpr int keepAliveIdleSeconds = 10;
constexpr int keepAliveIntervalSeconds = 5;
constexpr int keepAliveProbes = 3;
constexpr int userTimeoutMilliseconds =
    (keepAliveIdleSeconds + keepAliveProbes * keepAliveIntervalSeconds) * 1000;

void applyConnectionOptions(asio::ip::tcp::socket& socket) {
  using asio::detail::socket_option::integer;
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  socket.set_option(integer<IPPROTO_TCP, TCP_KEEPIDLE>(keepAliveIdleSeconds), ignored);
  socket.set_option(integer<IPPROTO_TCP, TCP_KEEPINTVL>(keepAliveIntervalSeconds), ignored);
  socket.set_option(integer<IPPROTO_TCP, TCP_KEEPCNT>(keepAliveProbes), ignored);
  socket.set_option(integer<IPPROTO_TCP, TCP_USER_TIMEOUT>(userTimeoutMilliseconds), ignored);
}

}  // namespace

struct TcpAcceptor::Impl {
  explicit Impl(asio::io_context& context) : acceptor(context), pause(context) {}

  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer pause;  // accepting rests while out of descriptors
  bool paused = false;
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
          if (outOfResources(error)) {
            self->pauseAccepting(error);
            return;
          }
          if (!concernsOneConnection(error)) {
            self->fail(error);
            return;
          }
        } else {
          if (std::exchange(self->impl_->paused, false)) {
            logger("transport")->info("accepting connections again");
          }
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

void TcpAcceptor::pauseAccepting(std::error_code error) {
  if (!std::exchange(impl_->paused, true)) {
    logger("transport")
        ->warn("cannot accept a connection now ({}); trying again every {} ms",
               systemError(error).message(), acceptPause.count());
  }
  impl_->pause.expires_after(acceptPause);
  impl_->pause.async_wait([weak = weak_from_this()](std::error_code waitError) {
    auto self = weak.lock();
    if (waitError || !self || !self->impl_->listening) return;
    self->acceptNext();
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
  impl_->pause.cancel();
  std::error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace tapdeck

#include "transport/asio_tcp_transport.hpp"

#include <malloc.h>

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include "core/asio_queue.hpp"
#include "core/timing_probe.hpp"
#include "transport/asio_tcp_socket.hpp"

namespace tapdeck {
namespace {

// Dropped sends above this much are followed by handing freed memory back to the system.
constexpr std::size_t trimAfterDropping = std::size_t{1} << 20;

std::string describe(const asio::ip::tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

std::shared_ptr<AsioTcpTransport> adoptTcpSocket(AsioQueue& queue, asio::ip::tcp::socket socket) {
  auto impl = std::make_unique<AsioTcpTransport::Impl>(std::move(socket));
  impl->connected = true;
  return std::make_shared<AsioTcpTransport>(queue, std::move(impl));
}

std::shared_ptr<AsioTcpTransport> AsioTcpTransport::connect(AsioQueue& queue, std::string address,
                                                            std::uint16_t port) {
  auto impl = std::make_unique<Impl>(asio::ip::tcp::socket(queue.context()));
  impl->target.emplace(std::move(address), port);
  return std::make_shared<AsioTcpTransport>(queue, std::move(impl));
}

AsioTcpTransport::AsioTcpTransport(AsioQueue& queue, std::unique_ptr<Impl> impl)
    : TransportBase(queue), impl_(std::move(impl)) {
  // An accepted socket knows its peer at once; the server counts connections per address.
  if (impl_->connected) noteRemoteAddress();
}

void AsioTcpTransport::noteRemoteAddress() {
  std::error_code error;
  const auto remote = impl_->socket.remote_endpoint(error);
  if (error) return;
  auto address = remote.address();
  // A dual-stack socket shows IPv4 peers as ::ffff:a.b.c.d; counted as the IPv4 address.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  remoteAddress_ = address.to_string();
  impl_->remoteDescription = describe(remote);
}

AsioTcpTransport::~AsioTcpTransport() = default;

std::shared_ptr<AsioTcpTransport> AsioTcpTransport::self() {
  return std::static_pointer_cast<AsioTcpTransport>(shared_from_this());
}

const std::string& AsioTcpTransport::remoteDescription() const { return impl_->remoteDescription; }

void AsioTcpTransport::start() {
  if (state().kind != TransportState::Kind::setup) return;
  if (impl_->connected) {
    becomeReady();
    return;
  }
  setState({TransportState::Kind::preparing, {}});
  std::error_code error;
  const auto address = asio::ip::make_address(impl_->target->first, error);
  if (error) {
    fail(error);
    return;
  }
  const asio::ip::tcp::endpoint endpoint(address, impl_->target->second);
  impl_->socket.async_connect(endpoint, [weak = std::weak_ptr(self())](std::error_code error) {
    auto transport = weak.lock();
    if (!transport || transport->isEnded()) return;
    if (error) {
      transport->fail(error);
      return;
    }
    transport->impl_->connected = true;
    transport->becomeReady();
  });
}

void AsioTcpTransport::becomeReady() {
  std::error_code ignored;
  impl_->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  // Lets send() write at once without ever blocking the queue.
  impl_->socket.non_blocking(true, ignored);
  noteRemoteAddress();
  setState({TransportState::Kind::ready, {}});
  // Work handed over before the connection was up.
  if (read_.active()) readMore();
  if (!impl_->outbox.empty()) writeNext();
}

void AsioTcpTransport::receive(std::size_t length, ReceiveHandler handler) {
  read_.begin(length, std::move(handler));
  if (impl_->delivering) return;  // the loop that called us serves this read next
  if (isEnded() || length == 0 || !impl_->ahead.empty()) {
    // Completed on a later turn, never inside this call.
    queue().post([weak = std::weak_ptr(self())] {
      auto transport = weak.lock();
      if (!transport || !transport->read_.active()) return;
      if (transport->isEnded()) {
        transport->endReadIfReported();
      } else {
        transport->deliver();
      }
    });
    return;
  }
  if (impl_->connected) readMore();
}

std::size_t AsioTcpTransport::receiveBufferCapacity() const {
  return read_.capacity() + impl_->ahead.memory();
}

std::size_t AsioTcpTransport::queuedBytes() const { return impl_->outboxBytes; }

void AsioTcpTransport::deliver() {
  // Serves reads from the bytes already here, including reads begun by the handlers.
  impl_->delivering = true;
  while (read_.active() && !isEnded()) {
    ReadAhead& ahead = impl_->ahead;
    ahead.consume(read_.append(ahead.buffered()));
    if (read_.missing() > 0) break;
    read_.finish(false, {});
  }
  impl_->delivering = false;
  for (auto& [handler, error] : std::exchange(impl_->sentDuringDelivery, {})) handler(error);
  if (!read_.active()) return;
  if (isEnded()) return endReadIfReported();
  if (impl_->connected) readMore();
}

void AsioTcpTransport::readMore() {
  // A large remainder goes straight into the read's own buffer; a small one reads ahead.
  const bool direct = read_.missing() >= ReadAhead::capacity;
  const auto room = direct ? read_.prepare() : impl_->ahead.room();
  impl_->socket.async_read_some(
      asio::buffer(room.data(), room.size()),
      [weak = std::weak_ptr(self()), direct](std::error_code error, std::size_t count) {
        auto transport = weak.lock();
        if (!transport) return;
        // After the end no further read starts, so this is the aborted one: whoever
        // reports the end finishes the read.
        if (transport->isEnded()) {
          transport->endReadIfReported();
          return;
        }
        if (direct) {
          transport->read_.commit(count);
        } else {
          transport->impl_->ahead.commit(count);
        }
        if (error == asio::error::eof) {
          transport->read_.finish(true, {});  // an end carries no bytes
        } else if (error) {
          transport->fail(error);  // the failed report then finishes the read with error
        } else {
          transport->deliver();
        }
      });
}

void AsioTcpTransport::send(Bytes data, SendHandler handler) {
  if (isEnded()) {
    queue().post([handler = std::move(handler), error = endError()] {
      if (handler) handler(error);
    });
    return;
  }
  // The timing probe's screen packets: when their bytes reach the socket and are all in it.
  const auto mark = timing::screenSendHanded();
  if (impl_->connected && !impl_->writing && impl_->outbox.empty()) {
    // A small message usually fits the socket's buffer: written now, it costs no turn of
    // the event loop. What does not fit is written as the socket drains.
    std::error_code error;
    const std::size_t written = impl_->socket.write_some(asio::buffer(data), error);
    if (error && error != asio::error::would_block) {
      fail(error);
      return reportSent(std::move(handler), endError());
    }
    if (written == data.size()) {
      if (mark) timing::screenSendWritten(*mark);
      return reportSent(std::move(handler), {});
    }
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(written));
  }
  if (mark) {
    handler = [mark = *mark, handler = std::move(handler)](std::error_code error) {
      timing::screenSendWritten(mark);
      if (handler) handler(error);
    };
  }
  impl_->outboxBytes += data.size() + AsioTcpTransport::queuedSendOverhead;
  impl_->outbox.push_back({std::move(data), std::move(handler)});
  if (impl_->connected && !impl_->writing) writeNext();
}

void AsioTcpTransport::reportSent(SendHandler handler, std::error_code error) {
  if (!handler) return;
  if (impl_->delivering) {
    impl_->sentDuringDelivery.emplace_back(std::move(handler), error);
    return;
  }
  queue().post([handler = std::move(handler), error] { handler(error); });
}

void AsioTcpTransport::writeNext() {
  impl_->writing = true;
  // A deque keeps the front element in place while later sends are appended.
  asio::async_write(impl_->socket, asio::buffer(impl_->outbox.front().data),
                    [weak = std::weak_ptr(self())](std::error_code error, std::size_t) {
                      auto transport = weak.lock();
                      if (!transport) return;
                      Impl& impl = *transport->impl_;
                      impl.writing = false;
                      Impl::Outgoing done = std::move(impl.outbox.front());
                      impl.outbox.pop_front();
                      impl.outboxBytes -= done.data.size() + AsioTcpTransport::queuedSendOverhead;
                      if (error && !transport->isEnded()) transport->fail(error);
                      if (transport->isEnded()) error = transport->endError();
                      if (done.handler) done.handler(error);
                      if (!transport->isEnded() && !impl.outbox.empty()) transport->writeNext();
                    });
}

void AsioTcpTransport::cancel() {
  if (state().kind == TransportState::Kind::cancelled) return;
  setState({TransportState::Kind::cancelled, {}});
  endConnection();
}

void AsioTcpTransport::fail(std::error_code error) {
  if (isEnded()) return;
  setState({TransportState::Kind::failed, systemError(error)});
  endConnection();
}

void AsioTcpTransport::endConnection() {
  // Closing aborts the operations in flight; their handlers see the end and finish.
  std::error_code ignored;
  impl_->socket.close(ignored);
  // Sends not yet begun fail now (on a later turn); one being written fails in its handler.
  const std::size_t keep = impl_->writing ? 1 : 0;
  std::deque<Impl::Outgoing> dropped(std::make_move_iterator(impl_->outbox.begin() + keep),
                                     std::make_move_iterator(impl_->outbox.end()));
  impl_->outbox.erase(impl_->outbox.begin() + keep, impl_->outbox.end());
  std::size_t droppedBytes = 0;
  for (const auto& outgoing : dropped)
    droppedBytes += outgoing.data.size() + AsioTcpTransport::queuedSendOverhead;
  impl_->outboxBytes -= droppedBytes;
  if (dropped.empty()) return;
  queue().post([dropped = std::move(dropped), error = endError(), droppedBytes]() mutable {
    for (const auto& outgoing : dropped) {
      if (outgoing.handler) outgoing.handler(error);
    }
    dropped.clear();
#ifdef __GLIBC__
    // A peer that stopped reading can leave many megabytes of small sends behind; the
    // allocator keeps such freed blocks unless asked to give them back.
    if (droppedBytes >= trimAfterDropping) ::malloc_trim(0);
#endif
  });
}

}  // namespace tapdeck

#pragma once

// Private to the Asio TCP sources: the socket behind an AsioTcpTransport.

#include <asio/ip/tcp.hpp>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transport/asio_tcp_transport.hpp"
#include "transport/read_ahead.hpp"

namespace tapdeck {

struct AsioTcpTransport::Impl {
  struct Outgoing {
    Bytes data;
    SendHandler handler;
  };

  explicit Impl(asio::ip::tcp::socket socket) : socket(std::move(socket)) {}

  asio::ip::tcp::socket socket;
  std::optional<std::pair<std::string, std::uint16_t>> target;  // set for outgoing connections
  bool connected = false;
  bool writing = false;
  // While the delivery loop runs, reads begun by its handlers wait for it, and the
  // handlers of sends written at once are called when it ends.
  bool delivering = false;
  std::vector<std::pair<SendHandler, std::error_code>> sentDuringDelivery;
  ReadAhead ahead;
  std::deque<Outgoing> outbox;  // front is being written while writing is true
  std::size_t outboxBytes = 0;  // sum of the outbox's data sizes
  std::string remoteDescription;
};

// Asio reports operating-system errors in a category of its own; the rest of the program
// compares them with std::errc, which works on std::system_category.
inline std::error_code systemError(std::error_code error) {
  if (error.category() == asio::error::get_system_category()) {
    return {error.value(), std::system_category()};
  }
  return error;
}

// Wraps a socket that a TcpAcceptor accepted on queue's context.
std::shared_ptr<AsioTcpTransport> adoptTcpSocket(AsioQueue& queue, asio::ip::tcp::socket socket);

}  // namespace tapdeck

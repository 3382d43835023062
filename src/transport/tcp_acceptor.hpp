#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "core/result.hpp"
#include "transport/transport.hpp"

namespace tapdeck {

class AsioQueue;

// A listening TCP socket on an AsioQueue. Accepted connections come out as Transports in
// the setup state, with no-delay set, and keep-alive and a user timeout that drop a peer
// that vanished within about 25 s. When the process or the system runs out of descriptors
// (or buffer memory), accepting rests for 100 ms and tries again; the socket and its port
// are kept. Used on its queue only; destroy it there, or after the queue stopped.
class TcpAcceptor : public std::enable_shared_from_this<TcpAcceptor> {
 public:
  using AcceptHandler = std::function<void(std::shared_ptr<Transport> connection)>;
  using FailureHandler = std::function<void(std::error_code error)>;

  struct Impl;

  // Binds address (numeric, "127.0.0.1", "0.0.0.0", "::") and port (0: the system picks)
  // and listens. Fails with the system's error (address in use, bad address, ...).
  static Result<std::shared_ptr<TcpAcceptor>> listen(AsioQueue& queue, const std::string& address,
                                                     std::uint16_t port);

  TcpAcceptor(AsioQueue& queue, std::unique_ptr<Impl> impl);  // use listen()
  ~TcpAcceptor();

  // The bound port.
  std::uint16_t port() const;

  // Starts accepting. onAccept gets every new connection. When the listening socket
  // breaks, onFailure gets the error once and the acceptor stops for good: a new one may
  // be made later. Handlers run on the queue.
  void start(AcceptHandler onAccept, FailureHandler onFailure);
  // Stops accepting and closes the listening socket; no failure is reported.
  void cancel();
  bool isListening() const;

 private:
  void acceptNext();
  void pauseAccepting(std::error_code error);
  void fail(std::error_code error);

  AsioQueue& queue_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tapdeck

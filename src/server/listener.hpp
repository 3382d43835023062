#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/result.hpp"
#include "core/serial_queue.hpp"
#include "transport/transport.hpp"

namespace tapdeck {

// How the server wants its listening socket.
struct ListenerParameters {
  std::optional<std::uint16_t> port;  // none: the system picks a free port
  std::string bindAddress;            // numeric address; "0.0.0.0" for every interface
  // Whether direct peer-to-peer links may be used; a listener on a system without such links
  // ignores it.
  bool includePeerToPeer = true;

  bool operator==(const ListenerParameters&) const = default;
};

// What a listener reports after start(). waiting: the network is unavailable for now, the
// listener stays and may become ready; failed: the listener is finished.
struct ListenerState {
  enum class Kind { ready, waiting, failed };

  Kind kind = Kind::ready;
  std::error_code error;
};

// One connection a listener accepted, not started yet.
struct IncomingConnection {
  std::shared_ptr<Transport> transport;
  // The other end's address for logs, known once the transport is ready; may be empty.
  std::function<std::string()> remoteDescription;
};

// A listening endpoint bound to the server queue (its factory's queue). Used on that queue
// only; every handler runs there, always after the call that caused it.
class Listener {
 public:
  using StateHandler = std::function<void(const ListenerState& state)>;
  using ConnectionHandler = std::function<void(IncomingConnection connection)>;

  virtual ~Listener() = default;

  // Starts listening: ready (or waiting, or failed) is reported later, then every accepted
  // connection.
  virtual void start(StateHandler onState, ConnectionHandler onConnection) = 0;
  // Stops listening at once; nothing is reported afterwards. Accepted connections go on.
  virtual void cancel() = 0;
  // The bound port; 0 when none is known.
  virtual std::uint16_t port() const = 0;
};

// Makes listeners on one serial queue, the server's.
class ListenerFactory {
 public:
  virtual ~ListenerFactory() = default;

  // The queue every listener and accepted connection of this factory runs on.
  virtual SerialQueue& queue() const = 0;
  // A bound listener, or the system's reason why there is none (port in use, bad address).
  virtual Result<std::shared_ptr<Listener>> makeListener(const ListenerParameters& parameters) = 0;
};

}  // namespace tapdeck

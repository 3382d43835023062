#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

#include "core/bytes.hpp"
#include "core/serial_queue.hpp"

namespace tapdeck {

// Life of a connection. waiting and failed carry the network error; waiting is not an
// end (the connection may still become ready), failed is.
struct TransportState {
  enum class Kind { setup, preparing, ready, waiting, failed, cancelled };

  Kind kind = Kind::setup;
  std::error_code error;

  friend bool operator==(const TransportState&, const TransportState&) = default;
};

// One byte-stream connection, bound at creation to the serial queue on which it runs.
// Every method is called on that queue (or, with a ManualQueue, from the thread driving
// it), and every handler runs there, always later, never inside the call that caused it.
class Transport {
 public:
  using StateHandler = std::function<void(const TransportState& state)>;
  // data: the bytes read, fewer than asked only when the stream ended (isComplete) or
  // failed (error); isComplete: the peer has ended its sending side.
  using ReceiveHandler = std::function<void(Bytes data, bool isComplete, std::error_code error)>;
  using SendHandler = std::function<void(std::error_code error)>;

  // Exact-size reads gather at most this much per step: a buffer grows with the bytes
  // that actually arrive, never to an announced size up front.
  static constexpr std::size_t readChunkSize = 64 * 1024;

  virtual ~Transport() = default;

  virtual SerialQueue& queue() const = 0;

  // Every state change is reported, in order, to the handler installed when the report
  // runs; an empty handler removes it.
  virtual void setStateHandler(StateHandler handler) = 0;
  // Moves from setup towards ready (or failed).
  virtual void start() = 0;
  virtual TransportState state() const = 0;

  // Reads exactly length bytes. One read at a time. After cancel() the read completes
  // with std::errc::operation_canceled, reported after the cancelled state.
  virtual void receive(std::size_t length, ReceiveHandler handler) = 0;
  // Sends all of data after earlier sends; the handler learns the outcome.
  virtual void send(Bytes data, SendHandler handler) = 0;
  // Ends the connection now; unsent data is dropped. Idempotent.
  virtual void cancel() = 0;

  // Memory held by the outstanding read, for checks that bad input stays cheap.
  virtual std::size_t receiveBufferCapacity() const = 0;

  // The other end's network address without port ("192.168.1.20"); empty when unknown.
  // Connections are counted per address, so it must not be taken from anything the peer says.
  virtual std::string remoteAddress() const = 0;
  // Bytes handed to send() that this object still holds, not yet given to the network (the
  // operating system's socket buffer is not counted), with what an implementation's
  // bookkeeping of each send costs. Grows while the peer does not read.
  virtual std::size_t queuedBytes() const = 0;
};

}  // namespace tapdeck

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

#include "core/bytes.hpp"
#include "transport/frame_error.hpp"
#include "transport/transport.hpp"

namespace tapdeck {

// Turns a byte-stream connection into a stream of frames: a 4-byte big-endian payload
// length, then the payload. Everything (callbacks, reads, the deferred close after a
// failed send) runs on the connection's queue, and the public methods are called there.
// Its owner holds it strongly; its own callbacks hold it weakly, so releasing it stops
// delivery.
//
// An error_code of 0 (no error) in onClose means an orderly end: the peer ended the
// stream, or someone cancelled.
class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
 public:
  // Largest accepted payload length, inclusive.
  static constexpr std::uint32_t maxFrameLength = 8'388'608;

  static std::shared_ptr<FramedConnection> create(std::shared_ptr<Transport> connection);

  explicit FramedConnection(std::shared_ptr<Transport> connection);  // use create()

  // Set before start(); onClose is called at most once.
  std::function<void()> onReady;
  std::function<void(Bytes payload)> onFrame;
  std::function<void(std::error_code error)> onClose;
  std::function<void(std::error_code error)> onWaiting;

  // Follows the connection's state and, once it is ready, reads frames in order.
  void start();
  // Frames payload and hands it to the connection as one send; dropped after the close.
  // A failed send ends the connection later, with the send's error.
  void send(ByteView payload);
  // Ends the connection with no error, unless it has ended already.
  void cancel();

  // Lowers (or restores) the largest payload accepted from now on, at most maxFrameLength: a
  // header announcing more closes the connection with FrameError::tooLarge before any of the
  // body is read, so an oversized frame is never buffered.
  void setMaxPayloadLength(std::uint32_t length) {
    maxPayloadLength_ = length < maxFrameLength ? length : maxFrameLength;
  }
  std::uint32_t maxPayloadLength() const { return maxPayloadLength_; }

  bool closed() const { return closed_; }
  Transport& connection() const { return *connection_; }
  SerialQueue& queue() const { return connection_->queue(); }

 private:
  void handleState(const TransportState& state);
  void receiveHeader();
  void receiveBody(std::uint32_t length);
  // The single end path: reports onClose once.
  void close(std::error_code error);

  std::shared_ptr<Transport> connection_;
  bool closed_ = false;
  bool reading_ = false;
  std::uint32_t maxPayloadLength_ = maxFrameLength;
};

}  // namespace tapdeck

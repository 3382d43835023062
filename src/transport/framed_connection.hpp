#pragma once

#include <cstddef>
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
  // How much sent data may wait for a peer that does not read. The largest messages are a
  // few MiB (a key frame of a 4K screen, the app list with its icons), and screen flow
  // control keeps only about one of them in flight, so 16 MiB is several of the largest
  // messages: a reading peer never gets there, and a peer that does not read (while it keeps
  // asking, pings for pongs) holds at most this much plus one message of ours.
  static constexpr std::size_t defaultSendBacklogLimit = 16 * 1024 * 1024;
  // How long the backlog may stay above the limit: a slow link gets time to catch up.
  static constexpr Duration sendBacklogGrace = seconds(5.0);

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
  //
  // Backpressure: reading goes on whatever is unsent (the peer's acknowledgements must
  // get through), but what waits unsent is bounded. A send that finds more than the
  // backlog limit still unsent is dropped and ends the connection with FrameError::stalled
  // on a later turn; a backlog that stays above the limit for sendBacklogGrace (on the
  // queue's clock) ends it the same way.
  void send(ByteView payload);
  void setSendBacklogLimit(std::size_t bytes) { sendBacklogLimit_ = bytes; }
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
  void handleSent(std::error_code error);
  void checkBacklog();

  std::shared_ptr<Transport> connection_;
  bool closed_ = false;
  bool reading_ = false;
  std::uint32_t maxPayloadLength_ = maxFrameLength;
  // A send was refused for the backlog: nothing more goes out or is delivered, and the close
  // is on its way.
  bool stalled_ = false;
  std::size_t sendBacklogLimit_ = defaultSendBacklogLimit;
  WorkHandle backlogTimer_;  // runs while the backlog is above the limit
};

}  // namespace tapdeck

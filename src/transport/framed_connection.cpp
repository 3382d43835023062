/*
 * Splits a transport's byte stream into frames, each a 4-byte big-endian length followed by the
 * payload. Once the transport is ready, reading alternates between header and body, and the next
 * read starts only after onFrame has returned, so frames arrive one at a time and in order.
 * Sending watches the transport's backlog and gives up on a peer that stops reading. Errors, end
 * of stream and cancellation all end in close(), which reports to onClose once. Callbacks hold
 * weak references, so the object must be owned by a shared_ptr, as create() arranges.
 */
#include "transport/framed_connection.hpp"

#include <cassert>
#include <cstdint>
#include <utility>

#include "core/weak_call.hpp"

namespace tapdeck {
namespace {

constexpr std::size_t headerSize = 4;

std::uint32_t readBigEndian32(const Bytes& bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

std::shared_ptr<FramedConnection> FramedConnection::create(std::shared_ptr<Transport> connection) {
  return std::make_shared<FramedConnection>(std::move(connection));
}

FramedConnection::FramedConnection(std::shared_ptr<Transport> connection)
    : connection_(std::move(connection)) {}

void FramedConnection::start() {
  // The handler is set before the transport starts, so that no state change is missed. It is weak
  // because this object owns the transport, and a strong one would keep both alive.
  connection_->setStateHandler(weakCall(weak_from_this(), &FramedConnection::handleState));
  connection_->start();
}

void FramedConnection::handleState(const TransportState& state) {
  switch (state.kind) {
    case TransportState::Kind::ready:
      if (onReady) {
        auto handler = onReady;  // a callback may replace itself
        handler();
      }
      // Ready again after waiting: the read already running carries on.
      if (!closed_ && !reading_) {
        reading_ = true;
        receiveHeader();
      }
      break;
    case TransportState::Kind::waiting:
      if (onWaiting) {
        auto handler = onWaiting;
        handler(state.error);
      }
      break;
    case TransportState::Kind::failed:
      close(state.error);
      break;
    case TransportState::Kind::cancelled:
      close({});
      break;
    case TransportState::Kind::setup:
    case TransportState::Kind::preparing:
      break;
  }
}

void FramedConnection::receiveHeader() {
  connection_->receive(headerSize, [weak = weak_from_this()](Bytes data, bool isComplete,
                                                             std::error_code error) {
    // Holding self for the whole callback keeps the object alive even if onFrame drops the last
    // other reference.
    auto self = weak.lock();
    if (!self || self->closed_ || self->stalled_) return;  // stalled: closing
    if (error) return self->close(error);
    if (data.size() != headerSize) {
      // A short read at the end of the stream is an ordinary close without an error, even partway
      // through a header.
      return self->close(isComplete ? std::error_code() : make_error_code(FrameError::truncated));
    }
    const std::uint32_t length = readBigEndian32(data);
    // Checked before the body is requested, so an oversized length from the peer never reaches
    // receive().
    if (length > self->maxPayloadLength_) return self->close(FrameError::tooLarge);
    // An empty frame has no body to read, so it is delivered at once.
    if (length > 0) return self->receiveBody(length);
    if (self->onFrame) {
      auto handler = self->onFrame;  // close() clears onFrame, possibly from inside it
      handler(Bytes());
    }
    if (!self->closed_) self->receiveHeader();
  });
}

void FramedConnection::receiveBody(std::uint32_t length) {
  connection_->receive(length, [weak = weak_from_this(), length](Bytes data, bool isComplete,
                                                                 std::error_code error) {
    auto self = weak.lock();
    if (!self || self->closed_ || self->stalled_) return;  // stalled: closing
    if (error) return self->close(error);
    if (data.size() != length) {
      return self->close(isComplete ? std::error_code() : make_error_code(FrameError::truncated));
    }
    if (self->onFrame) {
      auto handler = self->onFrame;
      handler(std::move(data));
    }
    if (!self->closed_) self->receiveHeader();
  });
}

void FramedConnection::send(ByteView payload) {
  if (closed_ || stalled_) return;
  // The check comes before queuing, so one send may overshoot. With a limit of 100, a send that
  // takes the backlog from 90 to 144 goes through and starts the timer; another send while it is
  // still above 100 stalls the connection at once.
  if (connection_->queuedBytes() > sendBacklogLimit_) {
    // Queuing more would let a peer that does not read grow us without bound. Later sends
    // are dropped too, since a gap would corrupt the stream.
    stalled_ = true;
    // Posted, so that onClose does not run inside the caller's send().
    queue().post(
        weakCall(weak_from_this(), &FramedConnection::close, make_error_code(FrameError::stalled)));
    return;
  }
  assert(payload.size() <= UINT32_MAX && "a payload this large cannot be framed");
  const auto length = static_cast<std::uint32_t>(payload.size());
  Bytes frame;
  frame.reserve(headerSize + payload.size());
  // A payload of 300 bytes gets the header 00 00 01 2c. Header and payload share one buffer and go
  // out as a single send.
  frame.push_back(static_cast<std::uint8_t>(length >> 24));
  frame.push_back(static_cast<std::uint8_t>(length >> 16));
  frame.push_back(static_cast<std::uint8_t>(length >> 8));
  frame.push_back(static_cast<std::uint8_t>(length));
  frame.insert(frame.end(), payload.begin(), payload.end());
  connection_->send(std::move(frame), weakCall(weak_from_this(), &FramedConnection::handleSent));
  // A running timer is left alone, so further sends can't push the deadline back.
  if (connection_->queuedBytes() > sendBacklogLimit_ && !backlogTimer_.isValid()) {
    backlogTimer_ = queue().after(sendBacklogGrace,
                                  weakCall(weak_from_this(), &FramedConnection::checkBacklog));
  }
}

void FramedConnection::handleSent(std::error_code error) {
  if (error) {
    queue().post(weakCall(weak_from_this(), &FramedConnection::close, error));
    return;
  }
  // Only a backlog that stays above the limit all along counts.
  if (backlogTimer_.isValid() && connection_->queuedBytes() <= sendBacklogLimit_) {
    // The backlog has drained to the limit or below, so the next overshoot gets a full grace
    // period.
    std::exchange(backlogTimer_, {}).cancel();
  }
}

void FramedConnection::checkBacklog() {
  backlogTimer_ = {};
  if (connection_->queuedBytes() > sendBacklogLimit_) close(FrameError::stalled);
}

void FramedConnection::cancel() {
  if (closed_) return;
  connection_->cancel();
  close({});
}

void FramedConnection::close(std::error_code error) {
  if (closed_) return;
  // Set first, so that calls made from the steps below return at once. The state handler is
  // removed before the transport is cancelled, which keeps that cancellation from being reported
  // back here.
  closed_ = true;
  std::exchange(backlogTimer_, {}).cancel();
  connection_->setStateHandler(nullptr);
  if (connection_->state().kind != TransportState::Kind::cancelled) connection_->cancel();
  // Moving the handler out lets it run only once. It goes last, when the connection is already
  // shut down.
  auto handler = std::exchange(onClose, nullptr);
  onFrame = nullptr;
  if (handler) handler(error);
}

}  // namespace tapdeck

/*
 * Passes bytes between two transport ends by posting work to the receiving end's queue. A send
 * goes to the peer's arrive(), or into held_ while the peer is not accepting, until releaseHeld()
 * moves it on. Arrived bytes collect in inbound_, and pump() feeds them to the pending read. Each
 * end changes its own buffers on its own queue; only accepting_ is read from the other's, which is
 * why it is atomic.
 */
#include "transport/memory_transport.hpp"

#include <algorithm>

#include "core/weak_call.hpp"

namespace tapdeck {

MemoryTransport::Pair MemoryTransport::makePair(SerialQueue& queueA, SerialQueue& queueB) {
  auto a = std::make_shared<MemoryTransport>(queueA);
  auto b = std::make_shared<MemoryTransport>(queueB);
  // The links are weak, so neither end keeps the other alive.
  a->peer_ = b;
  b->peer_ = a;
  return {std::move(a), std::move(b)};
}

std::shared_ptr<MemoryTransport> MemoryTransport::self() {
  return std::static_pointer_cast<MemoryTransport>(shared_from_this());
}

void MemoryTransport::start() {
  if (state().kind != TransportState::Kind::setup) return;
  setState({TransportState::Kind::preparing, {}});
  setState({TransportState::Kind::ready, {}});
}

void MemoryTransport::receive(std::size_t length, ReceiveHandler handler) {
  read_.begin(length, std::move(handler));
  schedulePump();
}

void MemoryTransport::send(Bytes data, SendHandler handler) {
  // An ended transport's error wins over a closed sending half, which wins over the error set by
  // setSendError().
  std::error_code error = sendError_;
  if (isEnded()) {
    error = endError();
  } else if (sendingClosed_) {
    error = std::make_error_code(std::errc::broken_pipe);
  }
  if (!error) {
    ++sendCount_;
    auto peer = peer_.lock();
    // Once something is held, later sends queue behind it even if the peer accepts again;
    // otherwise they would overtake bytes that releaseHeld() has yet to move.
    if (peer && (!peer->accepting_ || !held_.empty())) {
      heldBytes_ += data.size();
      held_.push_back({std::move(data), std::move(handler)});
      return;
    }
    // With the peer already destroyed the data is dropped, yet the handler still reports success.
    if (peer) {
      peer->queue().post([weak = std::weak_ptr(peer), data = std::move(data)]() mutable {
        if (auto target = weak.lock()) target->arrive(std::move(data));
      });
    }
  }
  queue().post([handler = std::move(handler), error] {
    if (handler) handler(error);
  });
}

void MemoryTransport::setAccepting(bool accepting) {
  accepting_ = accepting;
  if (!accepting) return;
  // The held sends belong to the peer, so they are released on the peer's queue.
  if (auto peer = peer_.lock()) peer->queue().post(weakCall(peer, &MemoryTransport::releaseHeld));
}

void MemoryTransport::releaseHeld() {
  auto peer = peer_.lock();
  // accepting_ is checked again for each send, so a peer that stops accepting midway leaves the
  // rest held, in order.
  while (!held_.empty() && peer && peer->accepting_ && !isEnded()) {
    Held next = std::move(held_.front());
    held_.pop_front();
    heldBytes_ -= next.data.size();
    peer->queue().post([weak = std::weak_ptr(peer), data = std::move(next.data)]() mutable {
      if (auto target = weak.lock()) target->arrive(std::move(data));
    });
    queue().post([handler = std::move(next.handler)] {
      if (handler) handler({});
    });
    // closeSending() posted no end of stream while sends were held, so it goes out here, after the
    // last of them.
    if (held_.empty() && sendingClosed_) {
      peer->queue().post(weakCall(peer, &MemoryTransport::arriveEnd));
    }
  }
}

void MemoryTransport::dropHeld() {
  const std::error_code error = endError();
  for (auto& each : std::exchange(held_, {})) {
    queue().post([handler = std::move(each.handler), error] {
      if (handler) handler(error);
    });
  }
  heldBytes_ = 0;
}

void MemoryTransport::closeSending() {
  if (sendingClosed_) return;
  sendingClosed_ = true;
  if (!held_.empty()) return;  // the end follows the held bytes
  if (auto peer = peer_.lock()) {
    peer->queue().post(weakCall(peer, &MemoryTransport::arriveEnd));
  }
}

void MemoryTransport::cancel() {
  if (state().kind == TransportState::Kind::cancelled) return;
  setState({TransportState::Kind::cancelled, {}});
  dropHeld();
  closeSending();
}

void MemoryTransport::fail(std::error_code error) {
  if (isEnded()) return;
  setState({TransportState::Kind::failed, error});
  dropHeld();
}

void MemoryTransport::enterWaiting(std::error_code error) {
  if (isEnded()) return;
  setState({TransportState::Kind::waiting, error});
}

void MemoryTransport::completeReadShort() {
  queue().post([weak = std::weak_ptr(self())] {
    auto transport = weak.lock();
    // Checked on the later turn, because the read may have completed or the transport ended in
    // between.
    if (transport && transport->read_.active() && !transport->isEnded()) {
      transport->read_.finish(false, {});
    }
  });
}

void MemoryTransport::arrive(Bytes bytes) {
  if (isEnded()) return;  // a closed socket discards what still arrives
  // Everything has been read, so the buffer starts afresh instead of growing behind the offset.
  if (inboundOffset_ == inbound_.size()) {
    inbound_.clear();
    inboundOffset_ = 0;
  }
  inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
  schedulePump();
}

void MemoryTransport::arriveEnd() {
  peerEnded_ = true;
  schedulePump();
}

void MemoryTransport::schedulePump() {
  if (pumpScheduled_) return;
  pumpScheduled_ = true;
  // Reads complete on a later turn, never inside the call that asked.
  queue().post([weak = std::weak_ptr(self())] {
    if (auto transport = weak.lock()) {
      // Cleared before pump(), which may need to schedule another turn.
      transport->pumpScheduled_ = false;
      transport->pump();
    }
  });
}

void MemoryTransport::pump() {
  if (!read_.active()) return;
  if (isEnded()) {
    endReadIfReported();
    return;
  }
  const std::size_t available = inbound_.size() - inboundOffset_;
  std::size_t piece = available;
  // With 10 bytes buffered, a chunk size of 4 and a read of 8, the first turn hands over 4 and
  // schedules another; the second hands over 4 more and finishes the read, leaving 2 for the next
  // one.
  if (deliveryChunkSize_ != 0) piece = std::min(piece, deliveryChunkSize_);
  inboundOffset_ += read_.append(ByteView(inbound_).subspan(inboundOffset_, piece));
  // Erasing only once more than half is consumed avoids shifting the buffer on every small read.
  if (inboundOffset_ > inbound_.size() / 2) {
    inbound_.erase(inbound_.begin(),
                   inbound_.begin() + static_cast<std::ptrdiff_t>(inboundOffset_));
    inboundOffset_ = 0;
  }

  if (read_.missing() == 0) {
    read_.finish(false, {});
  } else if (inboundOffset_ < inbound_.size()) {
    schedulePump();  // more has arrived than this turn handed over
  } else if (peerEnded_) {
    read_.finish(true, {});
  }
}

}  // namespace tapdeck

#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "transport/transport_base.hpp"

namespace tapdeck {

// One end of an in-memory connection, for tests. Bytes sent by one end arrive at the
// other on the other's queue, send by send (or in smaller pieces, see
// setDeliveryChunkSize), so a test chooses where the stream is cut. The controls below
// stand for what a network does to a connection.
class MemoryTransport final : public TransportBase {
 public:
  using Pair = std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>>;

  // Two connected ends, first on queueA, second on queueB (they may be the same queue).
  static Pair makePair(SerialQueue& queueA, SerialQueue& queueB);

  // Passes through preparing to ready.
  void start() override;
  void receive(std::size_t length, ReceiveHandler handler) override;
  void send(Bytes data, SendHandler handler) override;
  // The peer then reads end of stream.
  void cancel() override;
  std::size_t queuedBytes() const override { return heldBytes_; }

  // Ends this end's sending half: the peer reads what was sent, then end of stream.
  void closeSending();
  // A network failure here: state failed(error), the pending read completes with error.
  // The peer is not told.
  void fail(std::error_code error);
  // The network is unavailable for a while: state waiting(error).
  void enterWaiting(std::error_code error);
  // The pending read completes now with the bytes gathered so far, without end of stream
  // or error, as a misbehaving network stack might.
  void completeReadShort();
  // Later sends complete with this error (no error: they succeed again).
  void setSendError(std::error_code error) { sendError_ = error; }
  // Arriving bytes are handed to reads at most this many per queue turn (0: no limit).
  void setDeliveryChunkSize(std::size_t size) { deliveryChunkSize_ = size; }
  // false: this end takes nothing in and the network between is full, so what the peer
  // sends stays with the peer (its queuedBytes grow, its send handlers wait); true again
  // lets it all through in order. Call it on this end's queue.
  void setAccepting(bool accepting);

  // What remoteAddress() reports: the address the network would show for the other end.
  void setRemoteAddress(std::string address) { remoteAddress_ = std::move(address); }

  // Sends accepted so far, for checks that a message left in one piece.
  std::size_t sendCount() const { return sendCount_; }

  // Use makePair.
  explicit MemoryTransport(SerialQueue& queue) : TransportBase(queue) {}

 private:
  std::shared_ptr<MemoryTransport> self();
  // On this end's queue: bytes from the peer, and the peer's end of stream.
  void arrive(Bytes bytes);
  void arriveEnd();
  void schedulePump();
  void pump();
  // On this end's queue: hands the held sends to the peer, unless it stopped accepting.
  void releaseHeld();
  // On this end's queue, once it has ended: the held sends fail.
  void dropHeld();

  struct Held {
    Bytes data;
    SendHandler handler;
  };

  std::weak_ptr<MemoryTransport> peer_;
  Bytes inbound_;
  std::size_t inboundOffset_ = 0;
  bool peerEnded_ = false;
  bool sendingClosed_ = false;
  bool pumpScheduled_ = false;
  std::error_code sendError_;
  std::size_t deliveryChunkSize_ = 0;
  std::size_t sendCount_ = 0;
  std::atomic<bool> accepting_{true};  // read by the peer, on the peer's queue
  std::deque<Held> held_;              // sent while the peer did not accept
  std::size_t heldBytes_ = 0;
};

}  // namespace tapdeck

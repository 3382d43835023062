#pragma once

#include <memory>
#include <string>

#include "transport/pending_read.hpp"
#include "transport/transport.hpp"

namespace tapdeck {

// What every Transport shares: the queue, the state and its reports, the pending read.
// It keeps one ordering promise: when the connection ends, the end state is reported
// before the pending read completes with its error, so a reader learns why it ended
// from the state (a cancel is no error) rather than from the aborted read.
class TransportBase : public Transport, public std::enable_shared_from_this<TransportBase> {
 public:
  SerialQueue& queue() const override { return queue_; }
  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  TransportState state() const override { return state_; }
  std::size_t receiveBufferCapacity() const override { return read_.capacity(); }
  std::string remoteAddress() const override { return remoteAddress_; }

 protected:
  explicit TransportBase(SerialQueue& queue) : queue_(queue) {}

  bool isEnded() const;
  // failed: its error; cancelled: std::errc::operation_canceled.
  std::error_code endError() const;
  // Stores the state and posts its report. After an end state's report the pending read
  // (if any) completes with endError().
  void setState(TransportState state);
  // For a read that meets an ended connection: completes it with endError() once the end
  // has been reported (until then the report will).
  void endReadIfReported();

  PendingRead read_;
  std::string remoteAddress_;

 private:
  SerialQueue& queue_;
  TransportState state_;
  StateHandler stateHandler_;
  bool endReported_ = false;
};

}  // namespace tapdeck

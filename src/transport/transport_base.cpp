/*
 * Keeps a connection's state and reports each change through the queue, never from inside
 * setState. The posted report runs the handler first; if the state is failed or cancelled, it then
 * sets endReported_, and only from then on can endReadIfReported finish the outstanding read with
 * endError.
 */
#include "transport/transport_base.hpp"

namespace tapdeck {
namespace {

bool isEndState(const TransportState& state) {
  return state.kind == TransportState::Kind::failed ||
         state.kind == TransportState::Kind::cancelled;
}

}  // namespace

bool TransportBase::isEnded() const { return isEndState(state_); }

std::error_code TransportBase::endError() const {
  return state_.kind == TransportState::Kind::failed
             ? state_.error
             : std::make_error_code(std::errc::operation_canceled);
}

void TransportBase::setState(TransportState state) {
  state_ = state;
  // The weak pointer keeps a queued report from extending the object's life: if the connection is
  // gone by then, the report does nothing. The state is captured by value, so two quick changes
  // are reported as two distinct states.
  queue_.post([weak = weak_from_this(), state] {
    auto self = weak.lock();
    if (!self) return;
    if (self->stateHandler_) {
      auto handler = self->stateHandler_;  // the handler may replace or remove itself
      handler(state);
    }
    if (isEndState(state)) {
      self->endReported_ = true;
      self->endReadIfReported();
    }
  });
}

void TransportBase::endReadIfReported() {
  if (endReported_ && read_.active()) read_.finish(false, endError());
}

}  // namespace tapdeck

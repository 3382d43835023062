/*
 * Keeps the last posted point and the move counts under one mutex that is not recursive: public
 * methods lock it once, and basePointLocked relies on its caller holding it, so cursorReport can
 * read position and count in one step.
 */
#include "input/pointer_state.hpp"

namespace tapdeck {

DisplayPoint PointerState::basePointLocked() const {
  // The comparison is strict: a point posted 0.4 s ago is used, one exactly 0.5 s old gives way to
  // the real cursor.
  if (posted_ && clock_.now() - posted_->time < postedPointWins) return posted_->point;
  return poster_.cursorLocation().value_or(DisplayPoint{});
}

DisplayPoint PointerState::basePoint() const {
  std::lock_guard guard(lock_);
  return basePointLocked();
}

void PointerState::notePosted(DisplayPoint point) {
  std::lock_guard guard(lock_);
  posted_ = Posted{point, clock_.now()};
}

std::optional<PointerState::Posted> PointerState::posted() const {
  std::lock_guard guard(lock_);
  return posted_;
}

void PointerState::noteApplied(const Uuid& peer) {
  std::lock_guard guard(lock_);
  ++applied_[peer];
}

std::int64_t PointerState::applied(const Uuid& peer) const {
  std::lock_guard guard(lock_);
  auto found = applied_.find(peer);
  return found == applied_.end() ? 0 : found->second;
}

void PointerState::forget(const Uuid& peer) {
  std::lock_guard guard(lock_);
  applied_.erase(peer);
}

PointerState::CursorReport PointerState::cursorReport(const Uuid& peer) const {
  std::lock_guard guard(lock_);
  auto found = applied_.find(peer);
  return {basePointLocked(), found == applied_.end() ? 0 : found->second};
}

}  // namespace tapdeck

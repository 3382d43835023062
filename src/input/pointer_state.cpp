#include "input/pointer_state.hpp"

namespace tapdeck {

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

}  // namespace tapdeck

/*
 * Settles whether a queue's timer or a handle's holder gets the delayed work. Copies of a handle
 * share one State, and under its mutex take(), cancel() or discard() moves the work out, leaving
 * nothing for whoever comes later.
 */
#include "core/serial_queue.hpp"

#include <mutex>
#include <utility>

namespace tapdeck {

struct WorkHandle::State {
  std::mutex mutex;
  bool cancelled = false;
  Task work;
  std::function<void()> onCancel;
};

WorkHandle WorkHandle::make(Task work, std::function<void()> onCancel) {
  WorkHandle handle;
  handle.state_ = std::make_shared<State>();
  handle.state_->work = std::move(work);
  handle.state_->onCancel = std::move(onCancel);
  return handle;
}

void WorkHandle::cancel() const {
  if (!state_) return;
  Task work;
  std::function<void()> onCancel;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    work = std::move(state_->work);
    onCancel = std::move(state_->onCancel);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    state_->work = nullptr;
    state_->onCancel = nullptr;
  }
  // Unlocked: the work's captures may do anything as they are destroyed.
  work = nullptr;
  if (onCancel) onCancel();
}

bool WorkHandle::isCancelled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

WorkHandle::Task WorkHandle::take() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  // With this gone, a cancel() after the work was taken only sets the flag.
  state_->onCancel = nullptr;
  if (state_->cancelled) return {};
  Task work = std::move(state_->work);
  state_->work = nullptr;
  return work;
}

void WorkHandle::discard() const {
  if (!state_) return;
  // Outlives the lock, so the captures are destroyed with the mutex free.
  Task work;
  {
    std::lock_guard lock(state_->mutex);
    work = std::move(state_->work);
    state_->work = nullptr;
    state_->onCancel = nullptr;
  }
}

}  // namespace tapdeck

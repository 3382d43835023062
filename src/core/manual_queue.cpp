#include "core/manual_queue.hpp"

#include <utility>

namespace tapdeck {

ManualQueue::ManualQueue(VirtualClock& clock, std::string name)
    : clock_(clock), name_(std::move(name)) {}

ManualQueue::~ManualQueue() { clock_.dropQueue(this); }

void ManualQueue::post(Task task) { clock_.schedule(this, Duration::zero(), {}, std::move(task)); }

WorkHandle ManualQueue::after(Duration delay, Task task) {
  // The handle keeps the work, so that cancelling frees it before the clock gets there.
  WorkHandle handle = WorkHandle::make(std::move(task));
  clock_.schedule(this, delay, handle, {});
  return handle;
}

bool ManualQueue::isCurrent() const { return clock_.isRunning(this); }

std::size_t ManualQueue::runUntilIdle() { return clock_.run(this, clock_.now()); }

}  // namespace tapdeck

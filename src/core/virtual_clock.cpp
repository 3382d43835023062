/*
 * Simulates time with a map of pending work ordered by due time and then by scheduling order. The
 * run loop takes one entry at a time under the mutex, moves the time to its due moment and calls
 * it with the mutex released, so tasks can read the clock and post more work. The public driving
 * calls differ only in the limit they pass to that loop.
 */
#include "core/virtual_clock.hpp"

#include <cassert>
#include <stdexcept>
#include <vector>

namespace tapdeck {

VirtualClock::VirtualClock(TimePoint start, WallTime wallStart)
    : start_(start), wallStart_(wallStart), now_(start) {}

VirtualClock::~VirtualClock() {
  // Queues hold a reference to their clock and must go first.
  assert(entries_.empty() || !"ManualQueues must not outlive their VirtualClock");
}

TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

WallTime VirtualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

// The limit is fixed at the current time, so a task that keeps reposting itself without delay
// never lets this return.
std::size_t VirtualClock::runUntilIdle() { return run(nullptr, now()); }

std::size_t VirtualClock::advance(Duration delay) { return advanceTo(now() + delay); }

std::size_t VirtualClock::advanceTo(TimePoint target) {
  // With tasks due at 3 s and 5 s and a target of 10 s, the run leaves the time at 5 s; the step
  // below covers the rest.
  std::size_t count = run(nullptr, target);
  std::lock_guard lock(mutex_);
  if (target > now_) now_ = target;
  return count;
}

std::optional<TimePoint> VirtualClock::nextDueTime() const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : entries_) {
    if (!entry.handle.isCancelled()) return key.first;
  }
  return std::nullopt;
}

std::size_t VirtualClock::pendingCount() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [key, entry] : entries_) {
    if (!entry.handle.isCancelled()) ++count;
  }
  return count;
}

void VirtualClock::schedule(const ManualQueue* queue, Duration delay, WorkHandle handle,
                            SerialQueue::Task task) {
  std::lock_guard lock(mutex_);
  // A negative delay counts as zero. The sequence number makes each key unique, so equal due times
  // neither collide nor lose their order.
  Key key{now_ + (delay > Duration::zero() ? delay : Duration::zero()), nextSequence_++};
  entries_.emplace(key, Entry{queue, std::move(handle), std::move(task)});
}

void VirtualClock::dropQueue(const ManualQueue* queue) {
  // Tasks are destroyed unlocked: their captures may post as they go, elsewhere or to this
  // very queue (an object that hands its last parts back to its queue); those go too.
  for (bool more = true; more;) {
    std::vector<Entry> dropped;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.queue == queue) {
          dropped.push_back(std::move(it->second));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& entry : dropped) entry.handle.discard();
    // This pass's entries are destroyed at the end of the loop body, so another pass is needed to
    // catch what their destructors posted.
    more = !dropped.empty();
  }
}

bool VirtualClock::isRunning(const ManualQueue* queue) const {
  std::lock_guard lock(mutex_);
  // The thread is compared too: another thread asking while the task runs gets false.
  return running_ == queue && runningThread_ == std::this_thread::get_id();
}

// The caller must hold mutex_, which is not recursive.
std::optional<VirtualClock::Entry> VirtualClock::takeNext(const ManualQueue* only, TimePoint limit,
                                                          std::vector<Entry>& dropped) {
  for (auto it = entries_.begin(); it != entries_.end() && it->first.first <= limit;) {
    if (it->second.handle.isCancelled()) {
      dropped.push_back(std::move(it->second));
      it = entries_.erase(it);
      continue;
    }
    if (only != nullptr && it->second.queue != only) {
      ++it;
      continue;
    }
    const TimePoint due = it->first.first;
    Entry entry = std::move(it->second);
    it = entries_.erase(it);
    if (entry.handle.isValid()) {
      entry.task = entry.handle.take();
      if (!entry.task) continue;  // cancelled from another thread just now
    }
    // Overdue work never turns time back: an entry due at 2 s that is taken at 5 s runs at 5 s.
    if (due > now_) now_ = due;
    return entry;
  }
  return std::nullopt;
}

std::size_t VirtualClock::run(const ManualQueue* only, TimePoint limit) {
  std::size_t count = 0;
  for (;;) {
    std::vector<Entry> dropped;
    std::optional<Entry> next;
    {
      std::lock_guard lock(mutex_);
      if (running_ != nullptr) {
        throw std::logic_error("VirtualClock driven from inside one of its tasks");
      }
      next = takeNext(only, limit, dropped);
      if (next) {
        running_ = next->queue;
        runningThread_ = std::this_thread::get_id();
      }
    }
    // Cancelled entries are destroyed here, after the unlock, because their captures may post and
    // so lock mutex_ again.
    dropped.clear();
    if (!next) return count;
    // Clears running_ even when the task throws; otherwise each later run would be refused as
    // nested. It is destroyed before next, so the task's captures go after running_ is cleared.
    struct Finish {
      VirtualClock& clock;
      ~Finish() {
        std::lock_guard lock(clock.mutex_);
        clock.running_ = nullptr;
      }
    } finish{*this};
    next->task();
    ++count;
  }
}

}  // namespace tapdeck

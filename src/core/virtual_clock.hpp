#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/clock.hpp"
#include "core/serial_queue.hpp"

namespace tapdeck {

class ManualQueue;

// Test time: it moves only when the test says so. One clock drives any number of
// ManualQueues; advancing it runs every task that falls due, across all of them, in
// order of due time (ties in order of scheduling), each task at its own moment, so
// that a 180 s timeout takes microseconds and races between queues are reproducible.
//
// now() and the queues' post()/after() may be called from any thread; runUntilIdle()
// and advance() are called by the test's thread, never from inside a task.
class VirtualClock final : public Clock {
 public:
  // A fixed calendar start keeps stored dates reproducible: 2024-01-01 00:00:00 UTC.
  static constexpr WallTime defaultWallStart = WallTime(std::chrono::seconds(1'704'067'200));

  explicit VirtualClock(TimePoint start = TimePoint(), WallTime wallStart = defaultWallStart);
  ~VirtualClock() override;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  TimePoint now() const override;
  // Moves together with now().
  WallTime wallNow() const override;

  // Runs all work due at the current time, including what that work posts, on every
  // queue. Returns the number of tasks run.
  std::size_t runUntilIdle();
  // Moves time forward by delay, running everything that falls due on the way.
  std::size_t advance(Duration delay);
  // Same, to an absolute time; a target in the past only runs what is due now.
  std::size_t advanceTo(TimePoint target);

  // Earliest due time of pending, not cancelled work on any queue.
  std::optional<TimePoint> nextDueTime() const;
  // Pending work on all queues, cancelled timers not counted.
  std::size_t pendingCount() const;

 private:
  friend class ManualQueue;

  struct Entry {
    const ManualQueue* queue;
    WorkHandle handle;       // delayed work: it holds the task
    SerialQueue::Task task;  // plain posts
  };
  using Key = std::pair<TimePoint, std::uint64_t>;

  // Used by ManualQueue.
  void schedule(const ManualQueue* queue, Duration delay, WorkHandle handle,
                SerialQueue::Task task);
  void dropQueue(const ManualQueue* queue);
  bool isRunning(const ManualQueue* queue) const;
  std::size_t run(const ManualQueue* only, TimePoint limit);

  // Takes the first runnable entry due at or before limit (of one queue when only is set),
  // moving time up to its due time. Cancelled entries on the way are moved into dropped.
  std::optional<Entry> takeNext(const ManualQueue* only, TimePoint limit,
                                std::vector<Entry>& dropped);

  mutable std::mutex mutex_;
  TimePoint start_;
  WallTime wallStart_;
  TimePoint now_;
  std::uint64_t nextSequence_ = 0;
  std::map<Key, Entry> entries_;
  const ManualQueue* running_ = nullptr;
  std::thread::id runningThread_;
};

}  // namespace tapdeck

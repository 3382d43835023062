#pragma once

#include <atomic>
#include <memory>

#include "core/serial_queue.hpp"

class QObject;

namespace tapdeck {

// The main queue of a host with windows: its work and timers run as events of Qt's loop on
// the GUI thread, so that the loop of a modal dialog keeps running them too. Create it on the
// GUI thread once the application object exists; post() and after() may be called from any
// thread. Work still queued when the queue goes is dropped unrun.
class QtMainQueue final : public SerialQueue {
 public:
  QtMainQueue();
  ~QtMainQueue() override;

  QtMainQueue(const QtMainQueue&) = delete;
  QtMainQueue& operator=(const QtMainQueue&) = delete;

  void post(Task task) override;
  WorkHandle after(Duration delay, Task task) override;
  bool isCurrent() const override;
  const Clock& clock() const override { return clock_; }

  // Runs posted work (not timers) until none is left or deadline passes; true when none is
  // left. For the last reports at shutdown, once Qt's loop has returned. GUI thread only.
  bool drain(TimePoint deadline);

 private:
  void startTimer(Duration delay, const WorkHandle& handle);

  SystemClock clock_;
  // Receives the posted work; lives on the GUI thread. Its timers are its children.
  std::unique_ptr<QObject> context_;
  // Posted and not yet run (or dropped), so that drain() knows when it is done.
  std::unique_ptr<std::atomic<long>> pending_;
};

}  // namespace tapdeck

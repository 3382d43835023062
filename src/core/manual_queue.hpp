#pragma once

#include <cstddef>
#include <string>

#include "core/serial_queue.hpp"
#include "core/virtual_clock.hpp"

namespace tapdeck {

// A serial queue that runs nothing by itself: its work runs when the test drives the
// VirtualClock it belongs to (clock.runUntilIdle(), clock.advance(...)). Several
// ManualQueues on one clock stand for the main queue, the server queue and so on.
// post() and after() are safe from any thread. Destroying the queue drops its pending work.
class ManualQueue final : public SerialQueue {
 public:
  explicit ManualQueue(VirtualClock& clock, std::string name = {});
  ~ManualQueue() override;
  ManualQueue(const ManualQueue&) = delete;
  ManualQueue& operator=(const ManualQueue&) = delete;

  void post(Task task) override;
  WorkHandle after(Duration delay, Task task) override;
  bool isCurrent() const override;
  const Clock& clock() const override { return clock_; }

  // Runs only this queue's work that is due now (including what it posts to itself);
  // other queues on the clock wait. Returns the number of tasks run.
  std::size_t runUntilIdle();

  const std::string& name() const { return name_; }

 private:
  VirtualClock& clock_;
  std::string name_;
};

}  // namespace tapdeck

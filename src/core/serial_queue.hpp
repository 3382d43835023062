#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "core/clock.hpp"

namespace tapdeck {

// Handle to delayed work. Cancelling is idempotent and safe from any thread; work that
// has already started is not interrupted. A default-constructed handle refers to nothing.
class WorkHandle {
 public:
  WorkHandle() = default;

  void cancel() const {
    if (state_) state_->cancelled.store(true);
  }
  bool isCancelled() const { return state_ && state_->cancelled.load(); }
  bool isValid() const { return state_ != nullptr; }

  // For queue implementations: make a fresh handle, and ask whether to run.
  static WorkHandle make() {
    WorkHandle handle;
    handle.state_ = std::make_shared<State>();
    return handle;
  }

 private:
  struct State {
    std::atomic<bool> cancelled{false};
  };
  std::shared_ptr<State> state_;
};

// A serial dispatch queue: tasks run one at a time, in the order posted.
class SerialQueue {
 public:
  using Task = std::function<void()>;

  virtual ~SerialQueue() = default;

  // Runs task on the queue, after everything posted before it.
  virtual void post(Task task) = 0;
  // Runs task on the queue once delay has passed on clock(), unless cancelled first.
  virtual WorkHandle after(Duration delay, Task task) = 0;
  // True when the caller is running on this queue.
  virtual bool isCurrent() const = 0;
  virtual const Clock& clock() const = 0;
};

}  // namespace tapdeck

#pragma once

#include <functional>
#include <memory>

#include "core/clock.hpp"

namespace tapdeck {

// Handle to delayed work. Cancelling is idempotent and safe from any thread; work that
// has already started is not interrupted. Cancelling frees the work (and all it captured)
// at once, not when it would have been due. A default-constructed handle refers to nothing.
class WorkHandle {
 public:
  using Task = std::function<void()>;

  WorkHandle() = default;

  void cancel() const;
  bool isCancelled() const;
  bool isValid() const { return state_ != nullptr; }

  // For queue implementations. make() keeps the work in the handle; the queue's own timer
  // holds a copy and calls take() when due. onCancel, if given, runs once on the
  // cancelling thread so that the queue can let go of its timer early.
  static WorkHandle make(Task work = {}, std::function<void()> onCancel = {});
  // The work, unless it was cancelled or taken before; afterwards the handle holds nothing.
  Task take() const;
  // The queue will not run it (dropped unrun, e.g. the queue went away): frees the work
  // without counting as cancelled.
  void discard() const;

 private:
  struct State;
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

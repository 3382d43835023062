#pragma once

#include <memory>
#include <string>

#include "core/serial_queue.hpp"

namespace asio {
class io_context;
}

namespace tapdeck {

// A serial queue over one asio::io_context that only one thread runs, so its tasks,
// timers and socket completions never overlap. Either the queue owns that thread
// (server and streamer queues) or the thread that calls run() lends itself (the
// headless main queue). post() and after() are safe from any thread. A queue with a thread
// of its own gives it the queue's name (nameThisThread: "td-server", at most 15 bytes); a
// lent thread keeps its own.
//
// Objects that own sockets on context() must be destroyed before the queue, or be handed to
// it in a task. Destroying the queue stops it, joins its thread, and drops unrun tasks and
// pending timers unrun, along with anything their destruction posts to it.
class AsioQueue final : public SerialQueue {
 public:
  enum class Threading { ownThread, callerThread };

  explicit AsioQueue(std::string name, Threading threading = Threading::ownThread);
  ~AsioQueue() override;
  AsioQueue(const AsioQueue&) = delete;
  AsioQueue& operator=(const AsioQueue&) = delete;

  void post(Task task) override;
  WorkHandle after(Duration delay, Task task) override;
  bool isCurrent() const override;
  const Clock& clock() const override { return clock_; }

  // callerThread queues: runs tasks on the calling thread until stop().
  void run();
  // From any thread (or a task): ends run(), or the own thread's loop, as soon as the
  // running task returns. Later posts are kept but never run, unless drain() runs them.
  void stop();
  // callerThread queues, after run() has returned: runs on the caller what is queued now
  // and what that work posts in turn, until nothing is left to run or deadline (on clock())
  // has passed; delayed work not yet due is left. True when it ran out of work. A program
  // that stops on a signal uses it so that reports already handed over are not lost.
  bool drain(TimePoint deadline);

  // For sockets and timers that complete on this queue.
  asio::io_context& context();
  const std::string& name() const { return name_; }

 private:
  struct Impl;

  std::string name_;
  SystemClock clock_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tapdeck

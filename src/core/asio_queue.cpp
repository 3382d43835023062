#include "core/asio_queue.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cassert>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/thread_name.hpp"
#include "core/timing_probe.hpp"

namespace tapdeck {
namespace {

// How a cancel on any thread reaches the queue's timers: through the context, while the
// queue exists. Handles may outlive the queue.
struct ContextReach {
  std::mutex mutex;
  asio::io_context* context = nullptr;
};

// The timer's claim on its work. However the wait ends (due, cancelled, or dropped unrun
// with the context) the work goes with it.
class TimerWork {
 public:
  explicit TimerWork(WorkHandle handle) : handle_(std::move(handle)) {}
  TimerWork(TimerWork&&) = default;
  TimerWork& operator=(TimerWork&&) = default;
  ~TimerWork() { handle_.discard(); }

  void run() const {
    if (auto work = handle_.take()) work();
  }

 private:
  WorkHandle handle_;
};

// The task, noting how long it runs for the input benchmark's probe.
SerialQueue::Task timed(SerialQueue::Task task) {
  return [task = std::move(task)] {
    const auto start = timing::Clock::now();
    const auto cpuStart = timing::threadCpuTime();
    task();
    timing::turnEnded(start, cpuStart);
  };
}

}  // namespace

struct AsioQueue::Impl {
  Impl() { reach->context = context.get(); }

  // Set while the context is destroyed: what dropped work posts as it goes is dropped too.
  bool dropping = false;
  // One thread runs it: the hint lets Asio skip some locking.
  std::unique_ptr<asio::io_context> context = std::make_unique<asio::io_context>(1);
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      asio::make_work_guard(*context)};
  std::thread thread;
  // The main queue's tasks are timed when the probe is on.
  bool timed = false;
  std::shared_ptr<ContextReach> reach = std::make_shared<ContextReach>();
};

AsioQueue::AsioQueue(std::string name, Threading threading)
    : name_(std::move(name)), impl_(std::make_unique<Impl>()) {
  impl_->timed = threading == Threading::callerThread && timing::enabled();
  if (threading == Threading::ownThread) {
    impl_->thread = std::thread([context = impl_->context.get(), name = name_] {
      nameThisThread(name);
      context->run();
    });
  }
}

AsioQueue::~AsioQueue() {
  stop();
  if (impl_->thread.joinable()) {
    // A queue cannot join itself; its owner must release it from another thread.
    assert(impl_->thread.get_id() != std::this_thread::get_id());
    impl_->thread.join();
  }
  {
    std::lock_guard lock(impl_->reach->mutex);
    impl_->reach->context = nullptr;
  }
  // The work guard, then the context: pending handlers (and the timers they own) are
  // destroyed without running. Destroying them may post here (an object handing its last
  // parts back to its queue); that work is dropped at once, the context being half gone.
  impl_->work.reset();
  impl_->dropping = true;
  impl_->context.reset();
}

void AsioQueue::post(Task task) {
  if (impl_->dropping) return;
  if (impl_->timed) task = timed(std::move(task));
  asio::post(*impl_->context, std::move(task));
}

WorkHandle AsioQueue::after(Duration delay, Task task) {
  if (impl_->dropping) {
    WorkHandle dropped = WorkHandle::make();
    dropped.cancel();
    return dropped;
  }
  if (impl_->timed) task = timed(std::move(task));
  auto timer = std::make_shared<asio::steady_timer>(*impl_->context, delay);
  // Cancelling frees the work at once and then ends the wait early, on the queue (a timer
  // is touched only there), so the timer goes too instead of lingering until due.
  WorkHandle handle =
      WorkHandle::make(std::move(task), [reach = impl_->reach, weakTimer = std::weak_ptr(timer)] {
        std::lock_guard lock(reach->mutex);
        if (reach->context == nullptr) return;
        asio::post(*reach->context, [weakTimer] {
          if (auto timer = weakTimer.lock()) timer->cancel();
        });
      });
  // The timer lives in its own handler until it fires, is cancelled or the context goes.
  timer->async_wait([timer, work = TimerWork(handle)](const std::error_code& error) {
    if (!error) work.run();
  });
  return handle;
}

bool AsioQueue::isCurrent() const {
  return !impl_->dropping && impl_->context->get_executor().running_in_this_thread();
}

void AsioQueue::run() {
  assert(!impl_->thread.joinable() && "run() is for callerThread queues");
  impl_->context->run();
}

void AsioQueue::stop() { impl_->context->stop(); }

bool AsioQueue::drain(TimePoint deadline) {
  assert(!impl_->thread.joinable() && "drain() is for callerThread queues");
  asio::io_context& context = *impl_->context;
  context.restart();
  while (clock_.now() < deadline) {
    // One ready task at a time, so that the deadline is looked at between tasks.
    if (context.poll_one() == 0) return true;
  }
  return false;
}

asio::io_context& AsioQueue::context() { return *impl_->context; }

}  // namespace tapdeck

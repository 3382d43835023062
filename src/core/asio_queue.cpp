#include "core/asio_queue.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cassert>
#include <optional>
#include <thread>
#include <utility>

namespace tapdeck {

struct AsioQueue::Impl {
  // Set while the context is destroyed: what dropped work posts as it goes is dropped too.
  bool dropping = false;
  // One thread runs it: the hint lets Asio skip some locking.
  std::unique_ptr<asio::io_context> context = std::make_unique<asio::io_context>(1);
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      asio::make_work_guard(*context)};
  std::thread thread;
};

AsioQueue::AsioQueue(std::string name, Threading threading)
    : name_(std::move(name)), impl_(std::make_unique<Impl>()) {
  if (threading == Threading::ownThread) {
    impl_->thread = std::thread([context = impl_->context.get()] { context->run(); });
  }
}

AsioQueue::~AsioQueue() {
  stop();
  if (impl_->thread.joinable()) {
    // A queue cannot join itself; its owner must release it from another thread.
    assert(impl_->thread.get_id() != std::this_thread::get_id());
    impl_->thread.join();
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
  asio::post(*impl_->context, std::move(task));
}

WorkHandle AsioQueue::after(Duration delay, Task task) {
  WorkHandle handle = WorkHandle::make();
  // The timer lives in its own handler until it fires or the context is destroyed.
  if (impl_->dropping) {
    handle.cancel();
    return handle;
  }
  auto timer = std::make_shared<asio::steady_timer>(*impl_->context, delay);
  timer->async_wait([timer, handle, task = std::move(task)](const std::error_code& error) {
    if (!error && !handle.isCancelled()) task();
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

asio::io_context& AsioQueue::context() { return *impl_->context; }

}  // namespace tapdeck

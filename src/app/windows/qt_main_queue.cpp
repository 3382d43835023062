#include "app/windows/qt_main_queue.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace tapdeck {

QtMainQueue::QtMainQueue()
    : context_(std::make_unique<QObject>()), pending_(std::make_unique<std::atomic<long>>(0)) {}

QtMainQueue::~QtMainQueue() {
  // Dropped work may post again as it goes; with the receiver already taken, that is dropped
  // too rather than sent to an object being destroyed.
  auto context = std::move(context_);
  context.reset();
}

void QtMainQueue::post(Task task) {
  QObject* receiver = context_.get();
  if (receiver == nullptr) return;
  pending_->fetch_add(1);
  // Work dropped with the queue (its event goes with the receiver) is never counted down;
  // nobody can drain a queue that is gone.
  QMetaObject::invokeMethod(
      receiver,
      [pending = pending_.get(), task = std::move(task)]() mutable {
        pending->fetch_sub(1);
        auto work = std::move(task);
        if (work) work();
      },
      Qt::QueuedConnection);
}

WorkHandle QtMainQueue::after(Duration delay, Task task) {
  WorkHandle handle = WorkHandle::make(std::move(task));
  if (isCurrent()) {
    startTimer(delay, handle);
  } else {
    // A QTimer belongs to the thread that starts it: start it on the GUI thread, counting the
    // delay from now rather than from when the hop arrives.
    const TimePoint due = clock_.now() + delay;
    post([this, due, handle] { startTimer(due - clock_.now(), handle); });
  }
  return handle;
}

void QtMainQueue::startTimer(Duration delay, const WorkHandle& handle) {
  if (handle.isCancelled()) return;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
  auto* timer = new QTimer(context_.get());
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, context_.get(), [timer, handle] {
    timer->deleteLater();
    if (auto work = handle.take()) work();
  });
  timer->start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, milliseconds.count())));
}

bool QtMainQueue::isCurrent() const { return QThread::currentThread() == context_->thread(); }

bool QtMainQueue::drain(TimePoint deadline) {
  while (pending_->load() > 0) {
    if (clock_.now() >= deadline) return false;
    QCoreApplication::sendPostedEvents(context_.get(), QEvent::MetaCall);
  }
  return true;
}

}  // namespace tapdeck

/*
 * Checks that QtMainQueue runs posted and delayed work on the thread that turns Qt's event loop,
 * and drops it when it is cancelled or the queue is destroyed. The queued lambdas write into
 * locals of the test through references, and the test reads them back after the work had its
 * chance to run. That chance comes from runLoopUntil(), from a dialog's own loop, or from drain().
 */
#include "app/windows/qt_main_queue.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tapdeck {
namespace {

using std::chrono::milliseconds;

// Runs Qt's loop until done() holds or ten seconds pass; true when done() held.
template <class Done>
bool runLoopUntil(Done done) {
  // The condition is tested before the deadline, so one that already holds returns true without
  // turning the loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

TEST(QtMainQueue, PostsFromManyThreadsRunOnTheGuiThreadInEachPostersOrder) {
  QtMainQueue queue;
  constexpr int posters = 4;
  constexpr int postsEach = 500;
  std::vector<std::vector<int>> seen(posters);  // touched only on the queue
  std::atomic<int> ran{0};
  std::atomic<bool> offQueue{false};

  std::vector<std::thread> threads;
  for (int p = 0; p < posters; ++p) {
    threads.emplace_back([&, p] {
      EXPECT_FALSE(queue.isCurrent());
      for (int i = 0; i < postsEach; ++i) {
        queue.post([&, p, i] {
          if (!queue.isCurrent()) offQueue = true;
          seen[p].push_back(i);
          ++ran;
        });
      }
    });
  }
  // The GUI thread blocks here with no loop running, so post() must return without waiting for its
  // work; otherwise this join would never end.
  for (auto& thread : threads) thread.join();

  ASSERT_TRUE(runLoopUntil([&] { return ran == posters * postsEach; }));
  EXPECT_FALSE(offQueue);
  for (const auto& sequence : seen) {
    ASSERT_EQ(sequence.size(), static_cast<std::size_t>(postsEach));
    // Each poster's list must read 0 to 499; how the four posters interleave is left open.
    for (int i = 0; i < postsEach; ++i) EXPECT_EQ(sequence[i], i);
  }
}

TEST(QtMainQueue, DelayedWorkRunsAfterItsDelayUnlessCancelled) {
  QtMainQueue queue;
  std::vector<int> order;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firstAt{};
  bool done = false;

  // Queued first but due last, so the expected {20, 60} shows that due time decides, not the order
  // of the calls.
  queue.after(milliseconds(60), [&] {
    order.push_back(60);
    done = true;
  });
  WorkHandle cancelled = queue.after(milliseconds(30), [&] { order.push_back(30); });
  // From another thread too: the timer starts on the GUI thread, due from the call.
  std::thread([&] {
    queue.after(milliseconds(20), [&] {
      firstAt = std::chrono::steady_clock::now() - start;
      order.push_back(20);
    });
  }).join();
  // The loop has not turned yet, so the 30 ms work cannot have run before this, however long the
  // thread took.
  cancelled.cancel();

  ASSERT_TRUE(runLoopUntil([&] { return done; }));
  EXPECT_EQ(order, (std::vector<int>{20, 60}));
  EXPECT_GE(firstAt, milliseconds(20));
}

TEST(QtMainQueue, CancellingReleasesTheWorkAtOnce) {
  QtMainQueue queue;
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  // The move leaves the closure as the only owner, so watch expires exactly when the queue
  // destroys the closure, even though handle is still held.
  WorkHandle handle = queue.after(std::chrono::hours(1), [owned = std::move(owned)] { ++*owned; });
  EXPECT_FALSE(watch.expired());
  handle.cancel();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(handle.isCancelled());
}

// The point of running the main queue on Qt's loop: a modal dialog's own loop keeps running
// the network's reports, one of which may be the one that closes the dialog.
TEST(QtMainQueue, WorkRunsWhileAModalDialogIsUp) {
  QtMainQueue queue;
  QDialog dialog;
  std::vector<int> ran;
  // Fires only once a loop turns, which is inside exec(), so the work is queued while the dialog
  // is up.
  QTimer::singleShot(0, [&] {
    std::thread([&] {
      queue.post([&] { ran.push_back(1); });
      queue.after(milliseconds(10), [&] {
        ran.push_back(2);
        dialog.reject();
      });
    }).detach();
  });
  // The safety net ends a dialog that nothing closed, so that a broken queue fails the test
  // rather than hanging it.
  QTimer::singleShot(10000, &dialog, &QDialog::accept);
  // Rejected can only come from the queued work; the safety net would give Accepted.
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(QtMainQueue, DrainRunsWhatIsQueuedAndWhatItPostsButNotTimersNotDue) {
  QtMainQueue queue;
  std::vector<int> ran;
  queue.post([&] {
    ran.push_back(1);
    queue.post([&] { ran.push_back(2); });
  });
  queue.after(std::chrono::hours(1), [&] { ran.push_back(3); });
  // True although the one-hour timer is still pending: work not yet due does not hold drain()
  // back.
  EXPECT_TRUE(queue.drain(queue.clock().now() + std::chrono::seconds(10)));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(QtMainQueue, DrainGivesUpAtTheDeadlineWhenWorkKeepsComing) {
  QtMainQueue queue;
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    // Every run queues its successor, so the queue never empties and only the deadline can end
    // drain().
    queue.post(again);
  };
  queue.post(again);
  const auto start = queue.clock().now();
  EXPECT_FALSE(queue.drain(start + milliseconds(20)));
  EXPECT_GT(runs, 0);
}

TEST(QtMainQueue, DestroyingTheQueueDropsPendingWorkUnrun) {
  // Posts from its destructor, so dropping pending work calls back into the queue while that is
  // being destroyed.
  struct PostsWhenDropped {
    SerialQueue& queue;
    bool& ran;
    ~PostsWhenDropped() {
      queue.post([&ran = ran] { ran = true; });
    }
  };
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  bool ran = false;
  {
    QtMainQueue queue;
    // One reference goes to the timer and the other to the posted work, so watch expires only if
    // both are released.
    queue.after(std::chrono::hours(1), [owned, &ran] { ran = true; });
    queue.post([owned = std::move(owned), &ran] { ran = true; });
    queue.post([dropped = std::make_shared<PostsWhenDropped>(PostsWhenDropped{queue, ran}), &ran] {
      ran = true;
    });
  }
  // Gives any event left behind by the queue a chance to run and set ran.
  QCoreApplication::processEvents();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tapdeck

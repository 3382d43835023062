/*
 * Runs the Asio-based serial queue with real threads and real time. It covers both ways to drive
 * the queue: with a thread of its own, and with a thread lent by the caller through run and drain.
 * Much of the recorded state has no lock because it is touched only by tasks on the queue, and the
 * tests read it once those tasks are known to have finished. Weak pointers show when the queue has
 * let go of work that it will not run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/asio_queue.hpp"

namespace tapdeck {
namespace {

using std::chrono::milliseconds;
// An upper limit for things that should happen promptly, long enough that a slow machine does not
// cause a failure.
constexpr auto patience = std::chrono::seconds(10);

// Runs fn on queue and waits for it.
template <class Fn>
auto runOn(SerialQueue& queue, Fn fn) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  // The task is captured by reference, which holds only because this function does not return
  // before the task has run. Calling it from the queue's own thread would block forever, as the
  // task could never start.
  queue.post([&task] { task(); });
  // Running out of patience only records a failure; the get below still blocks until the result is
  // there.
  EXPECT_EQ(result.wait_for(patience), std::future_status::ready);
  return result.get();
}

TEST(AsioQueue, PostsFromManyThreadsRunOneAtATimeInEachPostersOrder) {
  AsioQueue queue("test");
  constexpr int posters = 4;
  constexpr int postsEach = 1000;
  std::vector<std::vector<int>> seen(posters);  // touched only on the queue
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  std::vector<std::thread> threads;
  for (int p = 0; p < posters; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < postsEach; ++i) {
        queue.post([&, p, i] {
          // The addition returns the previous value, so anything but 0 means that another task was
          // between its addition and its subtraction.
          if (inside.fetch_add(1) != 0) overlapped = true;
          seen[p].push_back(i);
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // All posters have been joined, so this task is queued behind their 4000. Once it has finished
  // they have too, and the results can be read from this thread.
  EXPECT_TRUE(runOn(queue, [&] { return queue.isCurrent(); }));
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_FALSE(overlapped);
  for (const auto& sequence : seen) {
    ASSERT_EQ(sequence.size(), static_cast<std::size_t>(postsEach));
    for (int i = 0; i < postsEach; ++i) EXPECT_EQ(sequence[i], i);
  }
}

TEST(AsioQueue, DelayedWorkRunsAfterItsDelayUnlessCancelled) {
  AsioQueue queue("test");
  std::vector<int> order;  // touched only on the queue
  std::promise<void> done;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firstAt{};

  // The longest delay is scheduled first, so the order 20, 60 can come only from the due times and
  // not from the order of the calls.
  queue.after(milliseconds(60), [&] {
    order.push_back(60);
    done.set_value();
  });
  // Due between the other two, so if it ran despite the cancelling, 30 would appear before 60.
  WorkHandle cancelled = queue.after(milliseconds(30), [&] { order.push_back(30); });
  queue.after(milliseconds(20), [&] {
    firstAt = std::chrono::steady_clock::now() - start;
    order.push_back(20);
  });
  cancelled.cancel();

  ASSERT_EQ(done.get_future().wait_for(patience), std::future_status::ready);
  EXPECT_EQ(runOn(queue, [&] { return order; }), (std::vector<int>{20, 60}));
  // Only the lower bound is checked, since a busy machine may run the work late. The start was
  // taken before scheduling, so the measured time cannot come out too short.
  EXPECT_GE(firstAt, milliseconds(20));
}

// A cancelled timer lets go of its work at once, not when it would have fired: a host
// cancels one 180 s timer for every connection that closes.
TEST(AsioQueue, CancellingReleasesTheWorkAtOnce) {
  AsioQueue queue("test");
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  // Moving the pointer in makes the closure its sole owner, so the weak pointer expires exactly
  // when the queue destroys the closure.
  WorkHandle handle = queue.after(std::chrono::hours(1), [owned = std::move(owned)] { ++*owned; });
  EXPECT_FALSE(watch.expired());
  handle.cancel();
  // Checked straight after cancel, with no waiting for the queue, so the release has to happen
  // within the call.
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(handle.isCancelled());

  // Also from a task on the queue itself.
  auto inner = std::make_shared<int>(0);
  std::weak_ptr<int> innerWatch = inner;
  EXPECT_TRUE(runOn(queue, [&] {
    WorkHandle own = queue.after(std::chrono::hours(1), [inner = std::move(inner)] { ++*inner; });
    own.cancel();
    return innerWatch.expired();
  }));
}

// A thread's name as top -H and a crash report read it.
std::string threadName(pid_t tid) {
  // Linux shows each thread's name here, followed by a newline that getline removes. The thread
  // must still exist, or the file does not open and the name comes back empty.
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(AsioQueue, AnOwnThreadIsNamedAfterTheQueue) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"td-test-queue", "td-test-queue"},
      {"td-a-queue-with-a-long-name", "td-a-queue-with"},  // the kernel keeps 15 bytes
  };
  for (const auto& c : cases) {
    AsioQueue queue(c.name);
    EXPECT_EQ(threadName(runOn(queue, [] { return ::gettid(); })), c.shown);
  }
}

TEST(AsioQueue, CallerThreadQueueRunsOnTheCallerUntilStopped) {
  // Read before the queue exists, so a change of name by its constructor would be noticed at the
  // end.
  const std::string callerName = threadName(::gettid());
  AsioQueue queue("td-lent", AsioQueue::Threading::callerThread);
  const auto caller = std::this_thread::get_id();
  std::vector<std::thread::id> ranOn;

  std::thread other([&] {
    queue.post([&] { ranOn.push_back(std::this_thread::get_id()); });
    queue.after(milliseconds(5), [&] {
      ranOn.push_back(std::this_thread::get_id());
      EXPECT_TRUE(queue.isCurrent());
      queue.stop();
    });
  });
  // May begin before the other thread has posted anything, so run has to wait for work and not
  // return on finding the queue empty.
  queue.run();  // returns once the delayed task stopped it
  other.join();

  EXPECT_EQ(ranOn, (std::vector<std::thread::id>{caller, caller}));
  EXPECT_EQ(threadName(::gettid()), callerName) << "a lent thread keeps its name";
}

TEST(AsioQueue, DrainRunsWhatWasQueuedWhenStoppedAndWhatItPosts) {
  AsioQueue queue("main", AsioQueue::Threading::callerThread);
  std::vector<int> ran;
  queue.post([&] {
    queue.stop();  // as on a signal: the work behind it is left
    queue.post([&] {
      ran.push_back(1);
      queue.post([&] { ran.push_back(2); });
    });
  });
  queue.after(std::chrono::hours(1), [&] { ran.push_back(3); });
  queue.run();
  EXPECT_TRUE(ran.empty());

  // Draining runs the task left behind by stop and then the one which that task posts, giving 1,
  // 2. The one-hour timer neither runs nor holds up the return.
  EXPECT_TRUE(queue.drain(queue.clock().now() + patience));
  EXPECT_EQ(ran, (std::vector<int>{1, 2})) << "delayed work that is not due stays unrun";
}

TEST(AsioQueue, DrainGivesUpAtTheDeadlineWhenWorkKeepsComing) {
  AsioQueue queue("main", AsioQueue::Threading::callerThread);
  int runs = 0;
  // Each run posts the next before it ends, so the queue never becomes empty and only the deadline
  // can end the drain.
  std::function<void()> again = [&] {
    ++runs;
    queue.post(again);
  };
  // Posted ahead of the endless work; without it run would never return.
  queue.post([&] { queue.stop(); });
  queue.post(again);
  queue.run();

  const auto start = queue.clock().now();
  EXPECT_FALSE(queue.drain(start + milliseconds(20)));
  EXPECT_GT(runs, 0);
  EXPECT_LT(queue.clock().now() - start, patience);
}

TEST(AsioQueue, DestroyingTheQueueDropsPendingWorkUnrun) {
  // Work that posts to its own queue as it is dropped, as an object handing its last parts
  // back to its queue does.
  struct PostsWhenDropped {
    PostsWhenDropped(SerialQueue& queue, std::shared_ptr<int> parts, std::atomic<bool>& ran)
        : queue(queue), parts(std::move(parts)), ran(ran) {}
    SerialQueue& queue;
    std::shared_ptr<int> parts;
    std::atomic<bool>& ran;
    ~PostsWhenDropped() {
      // Runs while the queue is discarding its tasks. The new task holds a copy of the parts, so
      // they are released only if the queue also drops work that arrives this late.
      queue.post([parts = parts, &ran = ran] { ran = true; });
    }
  };
  auto owned = std::make_shared<int>(0);
  auto parts = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  std::weak_ptr<int> partsWatch = parts;
  std::atomic<bool> ran{false};
  {
    AsioQueue queue("doomed");
    // Copies the pointer, while the post below moves it. Both the timer and the posted task must
    // therefore be destroyed before the weak pointer expires.
    queue.after(std::chrono::hours(1), [owned, &ran] { ran = true; });
    // Posting from a task on the queue ensures that none of the new work can start before stop has
    // been called, as this task still occupies the queue.
    runOn(queue, [&] {
      queue.post([owned = std::move(owned), &ran] { ran = true; });
      queue.post([dropped = std::make_shared<PostsWhenDropped>(queue, std::move(parts), ran),
                  &ran] { ran = true; });
      queue.stop();  // the tasks just posted never get their turn
      return 0;
    });
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(partsWatch.expired());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tapdeck

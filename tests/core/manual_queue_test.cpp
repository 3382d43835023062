/*
 * Puts work on two queues that share one virtual clock and checks what ran, in which order and at
 * what virtual time. Tasks note themselves in a shared list, and nothing runs until a test drives
 * the clock or a queue, so between two such calls the list and the pending count stand still.
 * Times are offsets from the moment the fixture was built, which keeps the expectations
 * independent of the clock's starting value.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"

namespace tapdeck {
namespace {

using std::chrono::milliseconds;

// What ran, where and when.
struct Ran {
  std::string what;
  Duration at;
  friend bool operator==(const Ran&, const Ran&) = default;
};

// Member order matters: both queues are built on the clock and start reads it, so the clock must
// be declared first and is destroyed last. Recorded tasks capture the fixture itself, so they must
// not run after it is gone.
class ManualQueueTest : public ::testing::Test {
 protected:
  // The time is read when the task runs, not when it is made, so the entry shows when the queue
  // really got to it.
  SerialQueue::Task record(std::string what) {
    return [this, what = std::move(what)] { ran.push_back({what, clock.now() - start}); };
  }

  VirtualClock clock;
  TimePoint start = clock.now();
  ManualQueue main{clock, "main"};
  ManualQueue server{clock, "server"};
  std::vector<Ran> ran;
};

TEST_F(ManualQueueTest, PostsRunInOrderOnlyWhenDriven) {
  main.post(record("a"));
  main.post([&] {
    // An empty Duration is zero: posted work runs without any virtual time passing.
    ran.push_back({"b", {}});
    main.post(record("c"));  // posted from a task: still runs in this turn
  });
  EXPECT_TRUE(ran.empty());

  // Three tasks, because the count includes c, which was not yet queued when the drain began.
  EXPECT_EQ(clock.runUntilIdle(), 3u);
  EXPECT_EQ(ran, (std::vector<Ran>{{"a", {}}, {"b", {}}, {"c", {}}}));
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(ManualQueueTest, DelayedWorkRunsExactlyWhenItsTimeComes) {
  main.after(seconds(180), record("timeout"));
  main.after(seconds(1), record("debounce"));

  clock.advance(milliseconds(999));
  EXPECT_TRUE(ran.empty());
  // 999 ms + 179 s is 179.999 s, so the debounce has run and the timeout is still one millisecond
  // away.
  clock.advance(seconds(179));
  EXPECT_EQ(ran, (std::vector<Ran>{{"debounce", seconds(1)}}));
  clock.advance(milliseconds(1));
  EXPECT_EQ(ran.back(), (Ran{"timeout", seconds(180)}));
  EXPECT_EQ(clock.now() - start, seconds(180));
}

TEST_F(ManualQueueTest, CancelledWorkNeverRuns) {
  // The task below captures a copy of this handle. Cancelling through the copy must show in the
  // original, so both have to refer to the same piece of work.
  WorkHandle early = main.after(seconds(1), record("cancelled"));
  main.after(seconds(2), record("kept"));
  // Cancelling from inside a task that runs before it also counts.
  main.after(milliseconds(500), [early] { early.cancel(); });

  EXPECT_EQ(clock.pendingCount(), 3u);
  clock.advance(seconds(5));
  EXPECT_EQ(ran, (std::vector<Ran>{{"kept", seconds(2)}}));
  EXPECT_TRUE(early.isCancelled());
  EXPECT_FALSE(WorkHandle().isValid());
}

TEST_F(ManualQueueTest, CancellingReleasesTheWorkAtOnce) {
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  // The closure takes over the only owning pointer, so the weak pointer expires exactly when the
  // closure is destroyed.
  WorkHandle handle = main.after(seconds(180), [owned = std::move(owned)] { ++*owned; });
  handle.cancel();
  EXPECT_TRUE(watch.expired()) << "the clock has not moved";
  EXPECT_EQ(clock.pendingCount(), 0u);
  EXPECT_EQ(clock.advance(seconds(200)), 0u);
}

TEST_F(ManualQueueTest, SeveralQueuesRunInTimeOrderOnOneClock) {
  main.after(seconds(2), record("main@2"));
  server.after(seconds(3), record("server@3"));
  server.after(seconds(1), [&] {
    ran.push_back({"server@1", clock.now() - start});
    EXPECT_TRUE(server.isCurrent());
    EXPECT_FALSE(main.isCurrent());
    // Due at 1 s + 0.5 s = 1.5 s. It is queued last but has to run before main@2, so order follows
    // the due time across queues.
    main.after(milliseconds(500), record("main@1.5"));  // a hop to the other queue
  });
  main.post(record("main@0"));

  clock.advance(seconds(10));
  EXPECT_EQ(ran, (std::vector<Ran>{{"main@0", {}},
                                   {"server@1", seconds(1)},
                                   {"main@1.5", seconds(1.5)},
                                   {"main@2", seconds(2)},
                                   {"server@3", seconds(3)}}));
  // The clock goes on to the full ten seconds, although the last work was due at three.
  EXPECT_EQ(clock.now() - start, seconds(10));
  EXPECT_FALSE(main.isCurrent());
}

TEST_F(ManualQueueTest, QueueRunUntilIdleLeavesOtherQueuesWaiting) {
  main.post(record("main"));
  server.post(record("server"));
  EXPECT_EQ(server.runUntilIdle(), 1u);
  EXPECT_EQ(ran, (std::vector<Ran>{{"server", {}}}));
  EXPECT_EQ(clock.pendingCount(), 1u);
}

TEST_F(ManualQueueTest, WallTimeMovesWithTheClock) {
  const WallTime before = clock.wallNow();
  clock.advance(seconds(90));
  EXPECT_EQ(clock.wallNow() - before, std::chrono::seconds(90));
}

TEST_F(ManualQueueTest, PostIsSafeFromOtherThreads) {
  constexpr int threads = 4;
  constexpr int postsEach = 500;
  int count = 0;  // touched only by tasks, which run on this thread
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < postsEach; ++i) main.post([&] { ++count; });
    });
  }
  // Joining first guarantees that all 4 * 500 = 2000 posts are queued before the drain starts.
  for (auto& poster : posters) poster.join();
  clock.runUntilIdle();
  EXPECT_EQ(count, threads * postsEach);
}

TEST_F(ManualQueueTest, DestroyingAQueueDropsItsWork) {
  // Work that posts to its own queue as it is dropped, as an object handing its last parts
  // back to its queue does: what it posts is dropped too.
  struct PostsWhenDropped {
    PostsWhenDropped(SerialQueue& queue, std::shared_ptr<int> parts)
        : queue(queue), parts(std::move(parts)) {}
    SerialQueue& queue;
    std::shared_ptr<int> parts;
    ~PostsWhenDropped() {
      // Runs while the queue is being destroyed, so the queue must still accept a post then, and
      // must drop that task as well or the parts would outlive it.
      queue.post([parts = parts] { ++*parts; });
    }
  };
  auto owned = std::make_shared<int>(0);
  auto parts = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  std::weak_ptr<int> partsWatch = parts;
  {
    ManualQueue doomed(clock, "doomed");
    doomed.after(seconds(1), [owned = std::move(owned)] { ++*owned; });
    // The task body is empty: what counts is that its closure holds the sole reference, so
    // dropping the task runs the destructor above.
    doomed.post([dropped = std::make_shared<PostsWhenDropped>(doomed, std::move(parts))] {});
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(partsWatch.expired());
  EXPECT_EQ(clock.pendingCount(), 0u);
  EXPECT_EQ(clock.advance(seconds(2)), 0u);
}

TEST_F(ManualQueueTest, DrivingTheClockFromATaskIsRefused) {
  main.post([&] { clock.runUntilIdle(); });
  // The inner call throws inside the task, and the exception comes out through this outer call.
  EXPECT_THROW(clock.runUntilIdle(), std::logic_error);
}

}  // namespace
}  // namespace tapdeck

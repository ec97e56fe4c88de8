/*
 * Drives ThreadPool through start, drain, refusal, delay and misuse, then checks
 * Executor::DelayUntil and CancellableClosure without a pool. Several tests keep the pool in an
 * inner block: its destructor runs the remaining work and joins the workers, so results read after
 * the block need no further waiting. Where a worker must be busy at a known moment, a closure
 * parks on a Notification that the test releases.
 */
#include "thread/thread_pool.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "gtest/gtest.h"
#include "thread/cancellable_closure.h"

namespace {

// Counts runs and deletions separately, in counters that outlive it, so that a test can tell work
// that ran from work deleted unrun.
class Counted : public Closure {
 public:
  Counted(std::atomic<int>* runs, std::atomic<int>* deleted)
      : Closure(true), runs_(runs), deleted_(deleted) {}
  ~Counted() override { ++*deleted_; }
  void Run() override {
    ++*runs_;
    // Running consumes the closure, so the pointer is dead once Run returns.
    delete this;
  }

 private:
  std::atomic<int>* runs_;
  std::atomic<int>* deleted_;
};

TEST(ThreadPoolTest, ZeroWorkersMeansOne) {
  ThreadPool pool(0);
  std::mutex mu;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    pool.Add([&, i] {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(i);
    });
  }
  // Exact only because no worker has started that could take one.
  EXPECT_EQ(5, pool.num_pending_closures());
  pool.StartWorkers();
  {
    ThreadPool drain(1);  // unused; destroying a started pool must not hang either
    drain.StartWorkers();
  }
  while (true) {
    std::lock_guard<std::mutex> lock(mu);
    if (order.size() == 5) break;
  }
  // One worker, so work added before the start runs in order of addition.
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), order);
}

TEST(ThreadPoolTest, DestructorRunsQueuedAndDelayedWork) {
  std::atomic<int> runs{0}, deleted{0};
  {
    ThreadPool pool("pool", 2);
    pool.StartWorkers();
    absl::Notification release;
    pool.Add([&] { release.WaitForNotification(); });
    pool.Add([&] { release.WaitForNotification(); });
    // The two closures above come first and park both workers, so these ten are still queued when
    // release is notified.
    for (int i = 0; i < 10; ++i) pool.Add(new Counted(&runs, &deleted));
    pool.AddAfter(3600 * 1000, new Counted(&runs, &deleted));  // an hour away
    release.Notify();
  }
  // Ten queued closures plus the delayed one, which the destructor queues at once instead of
  // waiting out its hour.
  EXPECT_EQ(11, runs.load());
  EXPECT_EQ(11, deleted.load());
}

TEST(ThreadPoolTest, UnstartedPoolDeletesQueuedWorkUnrun) {
  std::atomic<int> runs{0}, deleted{0};
  {
    ThreadPool pool(3);
    for (int i = 0; i < 4; ++i) pool.Add(new Counted(&runs, &deleted));
  }
  EXPECT_EQ(0, runs.load());
  EXPECT_EQ(4, deleted.load());
}

TEST(ThreadPoolTest, TryAddToIdleWorkerOnlyWhenOneWaits) {
  ThreadPool pool(1);
  pool.StartWorkers();
  absl::Notification started, release;
  // The worker is idle once the queue sees it waiting.
  while (!pool.TryAddToIdleWorker([&] {
    // Only the accepted attempt runs this body, so started is notified once; a second Notify on it
    // would be fatal.
    started.Notify();
    release.WaitForNotification();
  })) {
    usleep(1000);
  }
  started.WaitForNotification();
  std::atomic<int> runs{0}, deleted{0};
  Closure* kept = new Counted(&runs, &deleted);
  // started has shown that the sole worker is inside the first closure, so no worker waits and the
  // offer must be refused.
  EXPECT_FALSE(pool.TryAddToIdleWorker(kept));
  EXPECT_EQ(0, deleted.load());  // still the caller's
  release.Notify();
  // The refusal left ownership here, and running the closure is what deletes it.
  kept->Run();
  EXPECT_EQ(1, deleted.load());
}

TEST(ThreadPoolTest, WorkerRunsInCreatorContext) {
  const absl::Time deadline = absl::FromUnixSeconds(1900000000);
  ExecutionContext::Current()->set_deadline(deadline);
  absl::Time seen, worker_after;
  {
    ThreadPool pool(1);
    pool.StartWorkers();
    pool.Add([&] { seen = ExecutionContext::Current()->deadline(); });
    // The first closure must see the old deadline even if it runs after this line, so the context
    // has to be captured per closure and not read when the worker gets to it.
    ExecutionContext::Current()->set_deadline(absl::InfiniteFuture());
    pool.Add([&] { worker_after = ExecutionContext::Current()->deadline(); });
  }
  EXPECT_EQ(deadline, seen);
  EXPECT_EQ(absl::InfiniteFuture(), worker_after);
}

TEST(ThreadPoolTest, DelayedWorkRunsAfterItsDelay) {
  ThreadPool pool(2);
  pool.StartWorkers();
  // A lost closure fails the wait instead of hanging the test; the delay
  // is long enough that running at once cannot pass for waiting.
  constexpr int32_t kDelayMs = 200;
  const absl::Duration kLost = absl::Seconds(10);
  absl::Notification delayed, due, at;
  absl::Time delayed_ran, at_ran;
  // Taken before either call is scheduled, so the intervals checked below cannot come out shorter
  // than the real delay.
  const absl::Time added = absl::Now();
  pool.AddAfter(kDelayMs, util::functional::ToCallback([&] {
                  delayed_ran = absl::Now();
                  delayed.Notify();
                }));
  pool.AddAt(added + absl::Milliseconds(kDelayMs), [&] {
    at_ran = absl::Now();
    at.Notify();
  });
  pool.AddAt(absl::Now() - absl::Seconds(1), [&] { due.Notify(); });
  ASSERT_TRUE(due.WaitForNotificationWithTimeout(kLost)) << "work due at once was lost";
  ASSERT_TRUE(delayed.WaitForNotificationWithTimeout(kLost)) << "delayed work was lost";
  ASSERT_TRUE(at.WaitForNotificationWithTimeout(kLost)) << "work added at a time was lost";
  // The timer keeps its deadlines as double seconds: allow it a millisecond.
  const absl::Duration kAtLeast = absl::Milliseconds(kDelayMs - 1);
  EXPECT_GE(delayed_ran - added, kAtLeast);
  EXPECT_GE(at_ran - added, kAtLeast);
}

TEST(ExecutorTest, AddAtDelayRoundsUp) {
  const absl::Time now = absl::FromUnixSeconds(1000);
  // Rounding up keeps work from running early: 1.5 ms becomes 2 and 1 ns becomes 1. A past time
  // gives 0, and 30 days, 2592000000 ms, is capped at the int32_t maximum, 2147483647.
  const struct {
    absl::Duration ahead;
    int32_t delay;
  } cases[] = {
      {absl::Microseconds(1500), 2}, {absl::Milliseconds(2), 2},         {absl::Nanoseconds(1), 1},
      {-absl::Seconds(3), 0},        {absl::Hours(24 * 30), 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.delay, thread::Executor::DelayUntil(now + c.ahead, now));
  }
}

TEST(ThreadPoolDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(ThreadPool(-1), "Check failed: num_threads > 0");
  EXPECT_DEATH(
      {
        ThreadPool pool(1);
        pool.StartWorkers();
        pool.StartWorkers();
      },
      "Check failed: !started_");
  EXPECT_DEATH(
      {
        ThreadPool pool(1);
        pool.StartWorkers();
        pool.SetStackSize(1 << 20);
      },
      "Check failed: !started_");
  EXPECT_DEATH(
      {
        ThreadPool pool(1);
        pool.SetWatchdogCallback(util::functional::ToCallback([] {}));
      },
      "Check failed: callback == NULL \\|\\| callback->IsRepeatable\\(\\)");
}

TEST(CancellableClosureTest, OwnerRunsItAndTimerOnlyLetsGo) {
  int runs = 0;
  auto* c = new util::callback::CancellableClosure(util::functional::ToCallback([&] { ++runs; }));
  // Nobody else has run the closure, so true means that WaitUntil ran it on this thread.
  EXPECT_TRUE(c->WaitUntil(util::callback::CancellableClosure::kNoDeadline, true));
  c->Run();  // the scheduling party: does not run it again
  c->Unref();
  EXPECT_EQ(1, runs);
}

TEST(CancellableClosureTest, DeadlinePassesWhenNobodyRunsIt) {
  int runs = 0;
  auto* c = new util::callback::CancellableClosure(util::functional::ToCallback([&] { ++runs; }));
  // The deadline is in milliseconds since the epoch. Timing out does not cancel: the later Run
  // still runs the closure, after which WaitUntil reports true.
  EXPECT_FALSE(c->WaitUntil(absl::ToUnixMillis(absl::Now()) + 10, false));
  c->Run();
  EXPECT_TRUE(c->WaitUntil(util::callback::CancellableClosure::kNoDeadline, false));
  c->Unref();
  EXPECT_EQ(1, runs);
}

}  // namespace

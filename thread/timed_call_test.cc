/*
 * Checks how timed calls are scheduled, cancelled and run, against the real clock and real
 * threads. Most cases use a Probe, which passes itself as the call's argument so that its body can
 * reach its own call. A body signals a Notification, the test waits for it within a time limit,
 * and the call is stopped or unscheduled before the captured locals go out of scope. The last
 * cases cover one-shot calls and the fatal check on deadlines.
 */
#include "thread/timed_call.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "gtest/gtest.h"

namespace thread {
namespace {

constexpr absl::Duration kHangGuard = absl::Seconds(20);

// Deadlines are absolute, in seconds since the Unix epoch, so an offset of 0 gives the current
// time, which is positive as Schedule requires.
double SecondsFromNow(double seconds) {
  return absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch()) + seconds;
}

// A call whose function runs `body` with the call itself.
struct Probe {
  TimedCall call;
  std::function<void(Probe*)> body;
  static void Run(void* arg) {
    Probe* p = static_cast<Probe*>(arg);
    p->body(p);
  }
  void* ScheduleIn(double seconds) {
    return call.Schedule(&Probe::Run, this, SecondsFromNow(seconds));
  }
};

TEST(TimedCallTest, UnschedulingFromItsOwnFunctionDoesNotWait) {
  Probe probe;
  absl::Notification done;
  probe.body = [&](Probe* p) {
    p->call.Unschedule();  // would wait for itself forever
    p->call.Stop();
    done.Notify();
  };
  probe.ScheduleIn(0);
  ASSERT_TRUE(done.WaitForNotificationWithTimeout(kHangGuard));
  // The body notifies done before it returns, so without this Stop probe and done could be
  // destroyed while the function still runs.
  probe.call.Stop();  // from here: waits until the function has returned
  EXPECT_FALSE(probe.call.active());
}

TEST(TimedCallTest, UnschedulingFromAnotherThreadWaitsForTheRunningCall) {
  Probe probe;
  absl::Notification entered, release;
  std::atomic<bool> finished{false};
  probe.body = [&](Probe*) {
    entered.Notify();
    release.WaitForNotification();
    finished = true;
  };
  probe.ScheduleIn(0);
  ASSERT_TRUE(entered.WaitForNotificationWithTimeout(kHangGuard));
  EXPECT_TRUE(probe.call.active());
  std::atomic<bool> finished_when_returned{false};
  std::thread unscheduler([&] {
    probe.call.Unschedule();
    finished_when_returned = finished.load();
  });
  // A slow unscheduler does not fail the test: arriving after the release, it either still waits
  // or finds the function finished, and the flag is true both ways.
  usleep(50 * 1000);  // let the unscheduler reach its wait
  release.Notify();
  unscheduler.join();
  EXPECT_TRUE(finished_when_returned);
  EXPECT_FALSE(probe.call.active());
}

TEST(TimedCallTest, AnUnscheduledCallNeverRuns) {
  std::atomic<int> runs{0};
  Probe early, late;
  early.body = [&](Probe*) { ++runs; };
  absl::Notification late_ran;
  late.body = [&](Probe*) { late_ran.Notify(); };
  // No argument was held before, hence nullptr.
  EXPECT_EQ(early.ScheduleIn(0.05), nullptr);
  EXPECT_TRUE(early.call.active());
  early.call.Unschedule();
  EXPECT_FALSE(early.call.active());
  early.call.Unschedule();  // twice is harmless
  // Due 50 ms after the cancelled call, so once this one has run, the deadline of early has passed
  // and a count of 0 proves the cancellation.
  late.ScheduleIn(0.1);
  ASSERT_TRUE(late_ran.WaitForNotificationWithTimeout(kHangGuard));
  late.call.Stop();
  EXPECT_EQ(runs.load(), 0);
  EXPECT_FALSE(late.call.active());
}

// A call that schedules itself again from its function stays active and
// runs again; rescheduling hands back the argument held before.
TEST(TimedCallTest, ReschedulingFromItsOwnFunction) {
  Probe probe;
  std::atomic<int> runs{0};
  absl::Notification twice;
  probe.body = [&](Probe* p) {
    if (++runs == 1) {
      EXPECT_EQ(p->ScheduleIn(0.01), p);
    } else {
      twice.Notify();
    }
  };
  probe.ScheduleIn(0);
  ASSERT_TRUE(twice.WaitForNotificationWithTimeout(kHangGuard));
  probe.call.Stop();
  EXPECT_EQ(runs.load(), 2);
  EXPECT_FALSE(probe.call.active());
}

// Unscheduling from the middle of the heap keeps it ordered: the calls left
// run in deadline order.
TEST(TimedCallTest, RemovalFromTheHeapKeepsDeadlineOrder) {
  constexpr int kCalls = 24;
  std::vector<Probe> probes(kCalls);
  std::mutex mu;
  std::vector<int> order;
  absl::Notification last;
  // Deadlines in a scrambled order, 2 ms apart, starting 200 ms ahead.
  for (int i = 0; i < kCalls; ++i) {
    // 7 and 24 share no factor, so the ranks 0 to 23 come up once each: 0, 7, 14, 21, 4 and so on.
    const int rank = (i * 7) % kCalls;
    probes[i].body = [&, rank](Probe*) {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(rank);
      if (rank == kCalls - 1) last.Notify();
    };
    probes[i].ScheduleIn(0.2 + rank * 0.002);
  }
  std::vector<int> expected;
  for (int i = 0; i < kCalls; ++i) {
    const int rank = (i * 7) % kCalls;
    // Drops ranks 1, 4, 7 and so on up to 22, leaving 16 calls. Rank 23 must stay (23 % 3 is 2),
    // because its body notifies last.
    if (rank % 3 == 1) probes[i].call.Unschedule();
  }
  for (int rank = 0; rank < kCalls; ++rank) {
    if (rank % 3 != 1) expected.push_back(rank);
  }
  ASSERT_TRUE(last.WaitForNotificationWithTimeout(kHangGuard));
  for (Probe& p : probes) p.call.Stop();
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(order, expected);
}

TEST(TimedCallTest, OneShotCallsWithTheSameDeadlineBothRun) {
  std::atomic<int> runs{0};
  absl::Notification both;
  struct Arg {
    std::atomic<int>* runs;
    absl::Notification* both;
  } arg{&runs, &both};
  auto run = [](void* a) {
    Arg* arg = static_cast<Arg*>(a);
    // The atomic increment yields 2 in exactly one run, so the Notification is notified once, as
    // absl demands, even if both run in parallel.
    if (++*arg->runs == 2) arg->both->Notify();
  };
  // Computed once, because two readings of the clock could differ.
  const double deadline = SecondsFromNow(0.01);
  ScheduleTimedCall(run, &arg, deadline);
  ScheduleTimedCall(run, &arg, deadline);
  ASSERT_TRUE(both.WaitForNotificationWithTimeout(kHangGuard));
  EXPECT_EQ(runs.load(), 2);
}

TEST(TimedCallDeathTest, DeadlineMustBePositive) {
  EXPECT_DEATH(ScheduleTimedCall([](void*) {}, nullptr, 0), "Check failed: deadline > 0 ");
  TimedCall call;
  EXPECT_DEATH(call.Schedule([](void*) {}, nullptr, -1), "Check failed: deadline > 0 ");
}

}  // namespace
}  // namespace thread

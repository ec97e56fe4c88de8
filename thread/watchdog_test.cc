#include "thread/watchdog.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "gtest/gtest.h"

namespace {

void CountExpiry(std::atomic<int>* fired, WatchDog*) { ++*fired; }

// Calls Alive() on `dog` every 100 ms until `done` or about 30 s passed.
void KeepAliveUntil(WatchDog* dog, const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) {
    dog->Alive();
    usleep(100000);
  }
}

TEST(WatchDogTest, StalledThreadReportedByAnotherThreadsAlive) {
  std::atomic<int> fired{0};
  WatchDog stalled("stalled", 1);
  stalled.SetCallback(NewPermanentCallback(&CountExpiry, &fired));
  std::atomic<int> idle_fired{0};
  WatchDog idle("idle", 1);
  idle.SetCallback(NewPermanentCallback(&CountExpiry, &idle_fired));
  idle.SetIdle();
  std::thread busy([&] {
    WatchDog healthy("healthy", 1);
    KeepAliveUntil(&healthy, [&] { return fired.load() > 0; });
  });
  busy.join();
  EXPECT_GE(fired.load(), 1);
  EXPECT_EQ(0, idle_fired.load());  // idle, however long
}

TEST(WatchDogTest, ThreadCallingAliveNeverExpires) {
  std::atomic<int> fired{0};
  WatchDog dog("steady", 1);
  dog.SetCallback(NewPermanentCallback(&CountExpiry, &fired));
  int rounds = 0;
  KeepAliveUntil(&dog, [&] { return ++rounds > 25; });
  EXPECT_EQ(0, fired.load());
}

// With no other watched thread, nobody scans while the dog is stalled, and
// the stalled thread's own Alive() re-arms it before it scans: nothing is
// reported, late as it is.
TEST(WatchDogTest, SingleWatchedThreadIsNeverReported) {
  std::atomic<int> fired{0};
  WatchDog lonely("lonely", 1);
  lonely.SetCallback(NewPermanentCallback(&CountExpiry, &fired));
  lonely.Alive();
  usleep(2500000);  // stalled well past the time-out and the check interval
  lonely.Alive();
  lonely.Alive();
  EXPECT_EQ(0, fired.load());
}

struct SlowCallback {
  std::atomic<int> entered{0};
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  void Run(WatchDog*) {
    ++entered;
    const int now_inside = ++inside;
    if (now_inside > most_inside) most_inside = now_inside;
    usleep(2500000);  // outlives the one-second time-out and several scans
    --inside;
  }
};

// Two busy threads keep scanning while the stalled dog's callback runs on
// one of them: the dog expires again meanwhile, but the running callback
// keeps it from being fired a second time until it has returned.
TEST(WatchDogTest, CallbackOutlivingTheTimeoutIsNotReentered) {
  SlowCallback slow;
  WatchDog stalled("stalled", 1);
  stalled.SetCallback(NewPermanentCallback(&slow, &SlowCallback::Run));
  auto beat = [&] {
    // Long time-outs: a beating thread that runs the slow callback does not
    // expire itself meanwhile.
    WatchDog busy("busy", 30);
    KeepAliveUntil(&busy, [&] { return slow.entered.load() >= 2; });
  };
  std::thread a(beat), b(beat);
  a.join();
  b.join();
  EXPECT_GE(slow.entered.load(), 2) << "fired again once the first run returned";
  EXPECT_EQ(1, slow.most_inside.load()) << "fired again while still running";
}

TEST(WatchDogDeathTest, ZeroTimeoutIsFatal) {
  // A raw line: the check's text once, as given.
  EXPECT_DEATH(WatchDog("zero", 0),
               "watchdog\\.cc:[0-9]+\\] RAW: Check failed: timeout_sec >= 1\n");
}

TEST(WatchDogDeathTest, ExpiryWithoutCallbackEndsProcess) {
  EXPECT_DEATH(
      {
        WatchDog stalled("lonely", 1);
        std::thread other([] {
          WatchDog beat("beat", 5);
          for (int i = 0; i < 300; ++i) {
            beat.Alive();
            usleep(100000);
          }
        });
        other.join();
      },
      "Watchdog: lonely \\(pthread id: [0-9a-f]+, tid: [0-9]+\\) expired; ");
}

}  // namespace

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

TEST(WatchDogDeathTest, ZeroTimeoutIsFatal) {
  EXPECT_DEATH(WatchDog("zero", 0), "timeout_sec >= 1");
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

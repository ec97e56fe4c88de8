/*
 * Checks the conversion constants, the rounding guarantee of Inverse, and when ScopedElapsedLogger
 * writes its line, as seen in the records kept by android_log.
 */
#include "util/timer/cycle_timer.h"

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace {

TEST(CycleTimerTest, Constants) {
  CycleTimer::InitConstantsOnce();
  // A second call must leave the constants as they are.
  CycleTimer::InitConstantsOnce();
  EXPECT_EQ(CycleTimer::cycles_per_ms(), 1000000);
  EXPECT_EQ(CycleTimer::cycles_per_usec(), 1000);
  for (int32_t x : {1, 3, 7, 1000, 1000000, 999999937}) {
    double inv = CycleTimer::Inverse(x);
    EXPECT_GE(static_cast<int64_t>(inv * x), 1) << x;
    EXPECT_GE(inv, 1.0 / x) << x;
  }
  // x cycles are one whole millisecond, never 0.
  EXPECT_EQ(static_cast<int64_t>(CycleTimer::ms_per_cycle() * 1000000), 1);
}

TEST(CycleTimerDeathTest, InverseOfZero) { EXPECT_DEATH(CycleTimer::Inverse(0), "x >= 1"); }

bool Logged(const std::string& label) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(label + ": ") != std::string::npos &&
        r.text.find(" ms (elapsed)") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(ScopedElapsedLoggerTest, ThresholdAndStop) {
  android_log::Clear();
  {
    ScopedElapsedLogger l("ZeroThreshold", 0);
    int64_t start = CycleTimer::Now();
    // Spins until the clock moves: the threshold test is strict, so an elapsed time of 0 would log
    // nothing.
    while (CycleTimer::Now() == start) {
    }
  }
  EXPECT_TRUE(Logged("ZeroThreshold"));
  { ScopedElapsedLogger l("HourThreshold", 3600); }
  EXPECT_FALSE(Logged("HourThreshold"));
  {
    // Elapsed time is above -1 in any case, so only the Stop() call can silence the logger.
    ScopedElapsedLogger l("Stopped", -1);
    l.timer()->Stop();
  }
  EXPECT_FALSE(Logged("Stopped"));
}

}  // namespace

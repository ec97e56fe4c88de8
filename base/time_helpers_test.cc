/*
 * Checks the stopwatch's readings by their order alone, since real intervals vary, and its rules
 * on call order through death tests that match the fatal text.
 */
#include "base/time_helpers.h"

#include "gtest/gtest.h"

namespace {

TEST(TimerTest, ElapsedTimeIsNonNegativeAndFrozenByStop) {
  Timer t;
  t.Start();
  t.Stop();
  const int64_t us = t.GetElapsedTimeUs();
  EXPECT_GE(us, 0);
  EXPECT_EQ(t.GetElapsedTimeUs(), us);
  // Stop leaves the start time valid, and this later clock reading cannot give less than the
  // stopped interval.
  EXPECT_GE(t.GetTimeSinceStartUs(), us);
}

TEST(TimerDeathTest, StopBeforeStart) {
  Timer t;
  EXPECT_DEATH(t.Stop(), "Check failed: start_time_valid_ Timer: Start was not called before Stop");
}

TEST(TimerDeathTest, ElapsedBeforeStop) {
  Timer never_started;
  EXPECT_DEATH(never_started.GetElapsedTimeUs(),
               "Check failed: stop_time_valid_ Timer: Stop was not called before "
               "GetElapsedTimeUs");
  // A restart forgets the earlier stop.
  Timer restarted;
  restarted.Start();
  restarted.Stop();
  restarted.Start();
  EXPECT_DEATH(restarted.GetElapsedTimeUs(),
               "Check failed: stop_time_valid_ Timer: Stop was not called before "
               "GetElapsedTimeUs");
}

}  // namespace

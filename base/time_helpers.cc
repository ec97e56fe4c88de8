/*
 * Reads the monotonic clock as one count of nanoseconds and builds a stopwatch on it, whose two
 * validity flags make a call out of order fatal.
 */
#include "base/time_helpers.h"

#include <time.h>

#include "base/logging.h"

int64_t MonotonicNowNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Timer::Start() {
  start_time_ = MonotonicNowNanos();
  start_time_valid_ = true;
  stop_time_valid_ = false;
}

void Timer::Stop() {
  // The clock is read before the check, so the check's own cost stays out of the interval.
  stop_time_ = MonotonicNowNanos();
  CHECK(start_time_valid_) << "Timer: Start was not called before Stop";
  stop_time_valid_ = true;
}

int64_t Timer::GetElapsedTimeUs() const {
  CHECK(stop_time_valid_) << "Timer: Stop was not called before GetElapsedTimeUs";
  // Integer division drops the remainder: 1,999 ns gives 1.
  return (stop_time_ - start_time_) / 1000;
}

int64_t Timer::GetTimeSinceStartUs() const {
  const int64_t now = MonotonicNowNanos();
  CHECK(start_time_valid_) << "Timer: Start was not called before Stop";
  return (now - start_time_) / 1000;
}

// Time helpers: a stopwatch on the monotonic clock.
#ifndef BASE_TIME_HELPERS_H_
#define BASE_TIME_HELPERS_H_

#include <stdint.h>

#include <string>

// Nanoseconds on the monotonic clock (CLOCK_MONOTONIC); only differences of
// two readings mean anything.
int64_t MonotonicNowNanos();

// A stopwatch. Not thread-safe: one owner starts, stops and reads it.
//
//   Timer t;
//   t.Start();
//   ...
//   t.Stop();
//   int64_t us = t.GetElapsedTimeUs();
class Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = default;
  Timer& operator=(const Timer&) = default;

  // Takes the clock as the start time; the timer counts as not stopped until
  // the next Stop. May be called again to restart.
  void Start();

  // Takes the clock as the stop time. Start must have been called first
  // (fatal "Timer: Start was not called before Stop" otherwise).
  void Stop();

  // The host API's profiling form: while the profiler is writing, stops the
  // timer as above, adds the interval to the running total and records one
  // profiler event of `event_type` with the interval in microseconds, `label`
  // as its log info, `description` and `skip_parsing`; otherwise does
  // nothing. Defined with the host API (host_sw/api/profiling_timer.cc),
  // which links the profiler; callers link the host API.
  void Stop(int32_t event_type, const std::string& label, const std::string& description,
            bool skip_parsing);

  // Microseconds from Start to Stop, truncated. Stop must have been called
  // since the last Start (fatal "Timer: Stop was not called before
  // GetElapsedTimeUs" otherwise).
  int64_t GetElapsedTimeUs() const;

  // Microseconds from Start to now, truncated, without stopping the timer.
  // Start must have been called (same fatal check as Stop).
  int64_t GetTimeSinceStartUs() const;

 private:
  bool start_time_valid_ = false;
  int64_t start_time_ = 0;  // ns, monotonic clock
  bool stop_time_valid_ = false;
  int64_t stop_time_ = 0;   // ns, monotonic clock
  int64_t total_time_ = 0;  // ns over the profiling Stops
};

#endif  // BASE_TIME_HELPERS_H_

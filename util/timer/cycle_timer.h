// Interval timing on the monotonic clock (in nanoseconds, "cycles") with
// conversion constants computed once per process, and a scoped logger that
// reports how long a block took.
#ifndef UTIL_TIMER_CYCLE_TIMER_H_
#define UTIL_TIMER_CYCLE_TIMER_H_

#include <stdint.h>

class CycleTimer {
 public:
  // Computes the constants on the first call (thread-safe); call before use.
  static void InitConstantsOnce();
  // The counter: monotonic nanoseconds.
  static int64_t Now();
  // The smallest double at or above 1/x whose product with x truncates to at
  // least 1. x must be at least 1 (fatal otherwise).
  static double Inverse(int32_t x);

  static double cycles_per_second() { return cycles_per_second_; }
  static double seconds_per_cycle() { return seconds_per_cycle_; }
  static int32_t cycles_per_ms() { return cycles_per_ms_; }
  static double ms_per_cycle() { return ms_per_cycle_; }
  static int32_t cycles_per_usec() { return cycles_per_usec_; }
  static double usec_per_cycle() { return usec_per_cycle_; }

  // Timer state: negative while running (minus the start count), else the
  // accumulated cycles.
  void Start() { state_ = -Now(); }
  void Stop() {
    if (state_ < 0) state_ += Now();
  }
  bool running() const { return state_ < 0; }
  int64_t GetCycles() const { return state_ >= 0 ? state_ : Now() + state_; }
  double GetSeconds() const { return seconds_per_cycle_ * static_cast<double>(GetCycles()); }
  // Whole milliseconds, truncated.
  int64_t GetMs() const {
    return static_cast<int64_t>(ms_per_cycle_ * static_cast<double>(GetCycles()));
  }

 private:
  static double cycles_per_second_, seconds_per_cycle_, ms_per_cycle_, usec_per_cycle_;
  static int32_t cycles_per_ms_, cycles_per_usec_;
  int64_t state_ = 0;
};

// Logs "<label>: <ms> ms (elapsed)" at INFO when the block took longer than
// `threshold_seconds` (strictly) and the timer was not stopped.
class ScopedElapsedLogger {
 public:
  ScopedElapsedLogger(const char* label, double threshold_seconds);
  ~ScopedElapsedLogger();
  ScopedElapsedLogger(const ScopedElapsedLogger&) = delete;
  ScopedElapsedLogger& operator=(const ScopedElapsedLogger&) = delete;
  CycleTimer* timer() { return &timer_; }

 private:
  const char* label_;
  double threshold_;
  CycleTimer timer_;
};

#endif  // UTIL_TIMER_CYCLE_TIMER_H_

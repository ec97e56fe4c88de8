/*
 * Reads the monotonic clock in nanoseconds and turns counts into seconds or milliseconds through
 * constants set once per process. The scoped logger sets those constants, starts its timer, and on
 * destruction reports a block that ran past its threshold.
 */
#include "util/timer/cycle_timer.h"

#include <math.h>
#include <time.h>

#include <mutex>

#include "base/logging.h"

double CycleTimer::cycles_per_second_ = 0;
double CycleTimer::seconds_per_cycle_ = 0;
double CycleTimer::ms_per_cycle_ = 0;
double CycleTimer::usec_per_cycle_ = 0;
int32_t CycleTimer::cycles_per_ms_ = 0;
int32_t CycleTimer::cycles_per_usec_ = 0;

int64_t CycleTimer::Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double CycleTimer::Inverse(int32_t x) {
  CHECK_GE(x, 1);
  // 1.0 / x may round down: for 49 the product is just under 1 and would truncate to 0, so v goes
  // up one double at a time.
  double v = 1.0 / x;
  while (static_cast<int64_t>(v * x) < 1) v = nextafter(v, 1.0);
  return v;
}

void CycleTimer::InitConstantsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    cycles_per_second_ = 1e9;
    seconds_per_cycle_ = 1.0 / cycles_per_second_;
    cycles_per_ms_ = static_cast<int32_t>(cycles_per_second_ / 1000);
    ms_per_cycle_ = Inverse(cycles_per_ms_);
    cycles_per_usec_ = static_cast<int32_t>(cycles_per_second_ / 1000000);
    usec_per_cycle_ = Inverse(cycles_per_usec_);
  });
}

ScopedElapsedLogger::ScopedElapsedLogger(const char* label, double threshold_seconds)
    : label_(label), threshold_(threshold_seconds) {
  // Until this runs the factors are 0 and GetSeconds() would return 0.
  CycleTimer::InitConstantsOnce();
  timer_.Start();
}

ScopedElapsedLogger::~ScopedElapsedLogger() {
  if (!timer_.running()) return;
  double seconds = timer_.GetSeconds();
  if (seconds > threshold_) LOG(INFO) << label_ << ": " << seconds * 1000 << " ms (elapsed)";
}

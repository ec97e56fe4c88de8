/*
 * Samples enabled_ once in the constructor, so that start and stop agree even if the profiler's
 * state changes within the scope.
 */
#include "host_sw/api/scoped_timer.h"

#include "base/logging.h"
#include "base/time_helpers.h"
#include "hardware/profiler/profiler.h"

ScopedTimer::ScopedTimer(int32_t event_type, std::string name)
    : enabled_(hardware::IsProfilerEnabled()), name_(std::move(name)), event_type_(event_type) {
  if (!enabled_) return;
  start_time_ = MonotonicNowNanos();
  start_time_valid_ = true;
}

ScopedTimer::~ScopedTimer() {
  if (!enabled_) return;
  stop_time_ = MonotonicNowNanos();
  CHECK(start_time_valid_) << "Timer: Start was not called before Stop";
  stop_time_valid_ = true;
  // Integer division drops the rest below a microsecond: 1999 ns is recorded as 1.
  hardware::RecordProfilerEvent(event_type_, (stop_time_ - start_time_) / 1000, name_,
                                hardware::GetProfilerLogInfo(), false);
}

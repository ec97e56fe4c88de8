// The profiling Stop of base's Timer. It lives with the host API so that the
// base library keeps no dependency on the profiler.
#include "base/time_helpers.h"
#include "hardware/profiler/profiler.h"

void Timer::Stop(int32_t event_type, const std::string& label, const std::string& description,
                 bool skip_parsing) {
  if (!hardware::IsProfilerEnabled()) return;
  Stop();
  const int64_t interval = stop_time_ - start_time_;
  total_time_ += interval;
  hardware::RecordProfilerEvent(event_type, interval / 1000, label, description, skip_parsing);
}

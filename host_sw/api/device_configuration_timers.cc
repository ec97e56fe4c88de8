#include "host_sw/api/device_configuration_timers.h"

#include "absl/time/clock.h"
#include "base/logging.h"

DEFINE_int32(runtime_timing_info_log_level, 0,
             "Log timing info of the runtime: 1 the overall configuration times, 2 or more "
             "also the per-STP timers and the interrupt waits");

void DeviceConfigurationTimers::Start(std::map<int32_t, Timer>* timers, int32_t stp_id) {
  if (FLAGS_runtime_timing_info_log_level < 2) return;
  Timer& timer = (*timers)[stp_id];
  timer.start_time_valid_ = true;
  timer.stop_time_valid_ = false;
  timer.start_time_ = absl::Now();
}

void DeviceConfigurationTimers::Stop(std::map<int32_t, Timer>* timers, int32_t stp_id) {
  if (FLAGS_runtime_timing_info_log_level < 2) return;
  Timer& timer = (*timers)[stp_id];
  timer.stop_time_ = absl::Now();
  CHECK(timer.start_time_valid_) << "Timer: Start was not called before Stop";
  timer.stop_time_valid_ = true;
}

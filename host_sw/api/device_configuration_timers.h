// The per-STP timers of one configuration load: STP program set-up and
// parameter transfer. They time only at runtime_timing_info_log_level 2 or
// more; below that every call is a no-op.
#ifndef HOST_SW_API_DEVICE_CONFIGURATION_TIMERS_H_
#define HOST_SW_API_DEVICE_CONFIGURATION_TIMERS_H_

#include <cstdint>
#include <map>

#include "absl/time/time.h"
#include "base/commandlineflags.h"

DECLARE_int32(runtime_timing_info_log_level);

class DeviceConfigurationTimers {
 public:
  struct Timer {
    bool start_time_valid_ = false;
    absl::Time start_time_;
    bool stop_time_valid_ = false;
    absl::Time stop_time_;
  };

  void StartStpSetup(int32_t stp_id) { Start(&stp_setup_timers_, stp_id); }
  // Fatal "Timer: Start was not called before Stop" without a start.
  void StopStpSetup(int32_t stp_id) { Stop(&stp_setup_timers_, stp_id); }
  void StartParameterTransfer(int32_t stp_id) { Start(&parameter_transfer_timers_, stp_id); }
  void StopParameterTransfer(int32_t stp_id) { Stop(&parameter_transfer_timers_, stp_id); }

  const std::map<int32_t, Timer>& stp_setup_timers() const { return stp_setup_timers_; }
  const std::map<int32_t, Timer>& parameter_transfer_timers() const {
    return parameter_transfer_timers_;
  }

 private:
  static void Start(std::map<int32_t, Timer>* timers, int32_t stp_id);
  static void Stop(std::map<int32_t, Timer>* timers, int32_t stp_id);

  std::map<int32_t, Timer> stp_setup_timers_;
  std::map<int32_t, Timer> parameter_transfer_timers_;
};

#endif  // HOST_SW_API_DEVICE_CONFIGURATION_TIMERS_H_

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

  // The overall timers (level 1 and above).
  enum Overall { kLinebuffer = 0, kDma, kStp, kInterrupt, kWaitForIdle, kOverallCount };
  void StartOverall(Overall which);
  void StopOverall(Overall which);

  void StartLinebuffer(int32_t lbp_id, int32_t lb_id) {
    Start(&linebuffer_timers_, lbp_id * 65536 + lb_id);
  }
  void StopLinebuffer(int32_t lbp_id, int32_t lb_id) {
    Stop(&linebuffer_timers_, lbp_id * 65536 + lb_id);
  }
  void StartDmaChannel(int32_t channel) { Start(&dma_channel_timers_, channel); }
  void StopDmaChannel(int32_t channel) { Stop(&dma_channel_timers_, channel); }
  void StartMipiStream(int32_t channel) { Start(&mipi_stream_timers_, channel); }
  void StopMipiStream(int32_t channel) { Stop(&mipi_stream_timers_, channel); }
  void StartStpInterrupt(int32_t stp_id) { Start(&stp_interrupt_timers_, stp_id); }
  void StopStpInterrupt(int32_t stp_id) { Stop(&stp_interrupt_timers_, stp_id); }

  // Logs the times of this load: nothing below level 1, the overall times
  // at 1 (the interrupt line only when interrupts were bound), and every
  // item from 2.
  void Print() const;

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

  Timer overall_[kOverallCount];
  bool interrupt_timer_used_ = false;
  // Key: LBP id * 65536 + line-buffer id, which keeps the (LBP, LB) order.
  std::map<int32_t, Timer> linebuffer_timers_;
  std::map<int32_t, Timer> dma_channel_timers_;
  std::map<int32_t, Timer> mipi_stream_timers_;
  std::map<int32_t, Timer> stp_setup_timers_;
  std::map<int32_t, Timer> parameter_transfer_timers_;
  std::map<int32_t, Timer> stp_interrupt_timers_;
};

#endif  // HOST_SW_API_DEVICE_CONFIGURATION_TIMERS_H_

/*
 * Measures how long the steps of a device configuration take and logs them in microseconds. A
 * start call stamps the current time and voids the previous stop, the matching stop call completes
 * the pair, and Print subtracts the two. Single items live in maps keyed by id, while the overall
 * times sit in an array indexed by Overall. One log level flag decides what is measured and
 * printed. A stop without a start, or printing a timer that was not stopped, ends the process
 * through a CHECK.
 */
#include "host_sw/api/device_configuration_timers.h"

#include "absl/time/clock.h"
#include "base/logging.h"

DEFINE_int32(runtime_timing_info_log_level, 0,
             "Log timing info of the runtime: 1 the overall configuration times, 2 or more "
             "also the per-STP timers and the interrupt waits");

void DeviceConfigurationTimers::Start(std::map<int32_t, Timer>* timers, int32_t stp_id) {
  if (FLAGS_runtime_timing_info_log_level < 2) return;
  // operator[] creates the entry on first use. Starting the same id again overwrites it, so only
  // the last run is kept.
  Timer& timer = (*timers)[stp_id];
  timer.start_time_valid_ = true;
  timer.stop_time_valid_ = false;
  timer.start_time_ = absl::Now();
}

void DeviceConfigurationTimers::Stop(std::map<int32_t, Timer>* timers, int32_t stp_id) {
  if (FLAGS_runtime_timing_info_log_level < 2) return;
  Timer& timer = (*timers)[stp_id];
  timer.stop_time_ = absl::Now();
  // An id that was never started gets a fresh entry from operator[] above, whose start flag is
  // false, so this check catches it too.
  CHECK(timer.start_time_valid_) << "Timer: Start was not called before Stop";
  timer.stop_time_valid_ = true;
}

namespace {

int64_t ElapsedUs(const DeviceConfigurationTimers::Timer& timer) {
  CHECK(timer.stop_time_valid_) << "Timer: Stop was not called before GetElapsedTimeUs";
  // The conversion drops fractions: 1.9 us is logged as 1.
  return absl::ToInt64Microseconds(timer.stop_time_ - timer.start_time_);
}

}  // namespace

void DeviceConfigurationTimers::StartOverall(Overall which) {
  // Noted before the level test, so the use is remembered at any log level.
  if (which == kInterrupt) interrupt_timer_used_ = true;
  // Waiting for idle is timed from level 2, the others from level 1. StopOverall must keep the
  // same thresholds, or starts and stops would no longer pair up.
  if (FLAGS_runtime_timing_info_log_level < (which == kWaitForIdle ? 2 : 1)) return;
  Timer& timer = overall_[which];
  timer.start_time_valid_ = true;
  timer.stop_time_valid_ = false;
  timer.start_time_ = absl::Now();
}

void DeviceConfigurationTimers::StopOverall(Overall which) {
  if (FLAGS_runtime_timing_info_log_level < (which == kWaitForIdle ? 2 : 1)) return;
  Timer& timer = overall_[which];
  timer.stop_time_ = absl::Now();
  CHECK(timer.start_time_valid_) << "Timer: Start was not called before Stop";
  timer.stop_time_valid_ = true;
}

void DeviceConfigurationTimers::Print() const {
  const int32_t level = FLAGS_runtime_timing_info_log_level;
  if (level < 1) return;
  // From level 1 these three timers must each have been started and stopped, or ElapsedUs is
  // fatal.
  LOG(INFO) << "Overall Linebuffer Configuration time (us): " << ElapsedUs(overall_[kLinebuffer]);
  LOG(INFO) << "Overall Dma Configuration time (us): " << ElapsedUs(overall_[kDma]);
  LOG(INFO) << "Overall Stp Configuration time (us): " << ElapsedUs(overall_[kStp]);
  if (interrupt_timer_used_) {
    LOG(INFO) << "Overall Interrupt Configuration time (us): " << ElapsedUs(overall_[kInterrupt]);
  }
  if (level < 2) return;
  LOG(INFO) << "Wait for idle time (us): " << ElapsedUs(overall_[kWaitForIdle]);
  if (linebuffer_timers_.empty()) LOG(INFO) << "No linebuffers were configured!";
  for (const auto& entry : linebuffer_timers_) {
    // Undoes the packed key: 131075 gives LBP 2 and line buffer 3.
    LOG(INFO) << "Lbp Id: " << entry.first / 65536 << " Lb Id: " << entry.first % 65536
              << " Configuration time (us): " << ElapsedUs(entry.second);
  }
  if (mipi_stream_timers_.empty()) LOG(INFO) << "No mipi streams were configured!";
  for (const auto& entry : mipi_stream_timers_) {
    LOG(INFO) << "Mipi Dma Channel Id: " << entry.first
              << " Configuration time (us): " << ElapsedUs(entry.second);
  }
  if (dma_channel_timers_.empty()) LOG(INFO) << "No dma channels were configured!";
  for (const auto& entry : dma_channel_timers_) {
    LOG(INFO) << "Dma Channel Id: " << entry.first
              << " Configuration time (us): " << ElapsedUs(entry.second);
  }
  if (stp_setup_timers_.empty()) LOG(INFO) << "No STP programs uploaded!";
  for (const auto& entry : stp_setup_timers_) {
    LOG(INFO) << "Stp Id: " << entry.first
              << " Program Configuration time (us): " << ElapsedUs(entry.second);
  }
  if (parameter_transfer_timers_.empty()) LOG(INFO) << "No STP parameters uploaded!";
  for (const auto& entry : parameter_transfer_timers_) {
    LOG(INFO) << "Stp Id: " << entry.first
              << " Parameters Configuration time (us): " << ElapsedUs(entry.second);
  }
  if (stp_interrupt_timers_.empty()) LOG(INFO) << "No STP interrupts configured!";
  for (const auto& entry : stp_interrupt_timers_) {
    LOG(INFO) << "Stp Id: " << entry.first
              << " Interrupt Configuration time (us): " << ElapsedUs(entry.second);
  }
}

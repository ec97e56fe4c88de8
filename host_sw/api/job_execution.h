// Running a job on its device: the configuration of the IPU (line buffers,
// STP programs, array parameters, DMA channels), the interrupt bindings,
// the start of the transfers and programs, and the wait for completion.
// Runs of one device must not overlap.
#ifndef HOST_SW_API_JOB_EXECUTION_H_
#define HOST_SW_API_JOB_EXECUTION_H_

#include "absl/time/time.h"
#include "base/commandlineflags.h"
#include "host_sw/api/device_configuration_timers.h"
#include "host_sw/api/job.h"

DECLARE_bool(force_device_configure);
DECLARE_int32(job_execute_loop_count);
DECLARE_bool(execute_first_stripe_only);

namespace job_execution {

struct ConfigurationSteps {
  bool linebuffers = false;
  bool dma_channels = false;
  bool mipi_streams = false;
  bool stp_programs = false;
  bool array_parameters = false;
};

// Everything when the job is not the device's configured job (or the
// configuration is forced); else only what is not loaded, and the DMA
// channels, which every launch configures.
ConfigurationSteps ComputeConfigurationSteps(const OskJob& job);

// Loads the steps into the IPU and makes the job the device's configured
// job; 1 on a hardware failure.
OskError ConfigureDevice(OskJob* job, const ConfigurationSteps& steps,
                         DeviceConfigurationTimers* timers, bool start_at_once);
// ConfigureDevice, then (with `bind_interrupts`) the STP interrupt
// bindings; a failed binding unbinds the ones made and gives 1.
OskError LoadDeviceConfig(OskJob* job, const ConfigurationSteps& steps, bool bind_interrupts,
                          bool start_at_once);
// `mipi_frames` frames of the MIPI inputs (-1: until disabled).
OskError StartJob(OskJob* job, bool start_dma, int32_t mipi_frames);
// 0, 1 (failure), 5 (time-out) or 9 (cancelled).
OskError WaitForInterrupts(OskJob* job, absl::Duration timeout);
// Unbinds the job's STP interrupts; queue state NOT_LOADED.
OskError ClearInterrupts(OskJob* job);
OskError ResetProcessors(OskJob* job);
OskError StartStpPrograms(OskJob* job);
void PrepareBuffersForExecution(OskJob* job);
bool CheckBuffersUnlocked(const OskJob& job);

// One launch of an unstriped graph.
OskError RunJob(OskJob* job, absl::Duration timeout);
// One launch; on failure the job's interrupts are unbound and the device
// forgets it, so that the next launch configures in full.
OskError ExecuteJob(OskJob* job, absl::Duration timeout);
// `job_execute_loop_count` launches (none: outputs marked on-device).
OskError ExecuteJobWithTimeout(OskJob* job, absl::Duration timeout);
// Queues one launch on the device's job queue; its status reaches
// OskWaitForJobQueueEmpty.
OskError ExecuteJobAsyncWithTimeout(OskJob* job, absl::Duration timeout);

}  // namespace job_execution

OskError OskQuarnExecuteJob(OskJobHandle job);
OskError OskQuarnExecuteJobWithTimeout(OskJobHandle job, int64_t timeout_ns);
OskError OskQuarnExecuteJobAsync(OskJobHandle job);
OskError OskQuarnExecuteJobAsyncWithTimeout(OskJobHandle job, int64_t timeout_ns);
OskError OskQuarnProfilerSetPhaseName(const char* phase_name);

#endif  // HOST_SW_API_JOB_EXECUTION_H_

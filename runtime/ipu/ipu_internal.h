// The runtime's process-wide state, for its own modules and its tests.
#ifndef RUNTIME_IPU_IPU_INTERNAL_H_
#define RUNTIME_IPU_IPU_INTERNAL_H_

#include <cstdint>

#include "HalideRuntime.h"
#include "host_sw/api/osk_api.h"

struct IpuHardwareState {
  halide_mutex lock;
  int32_t refcount;
  bool acquired_without_reference;
  OskDeviceHandle hw_handle;
  OskDeviceIdentifier hw_identifier;
};

// The device the runtime holds, or null.
OskDeviceHandle get_ipu_hardware_handle();
// Uncounted acquisition (creates the device when nobody holds it), then the
// device.
OskDeviceHandle get_or_acquire_ipu_hardware_handle();
// The process-wide precompiled-graphs handle (null until the preload).
OskPrecompiledGraphsHandle* get_precompiled_graphs_handle();

namespace IPU {

struct IpuPipelineStack;

IpuHardwareState& hardware_state();
void acquire_ipu_hardware(void* user_context, bool counted);
void wait_for_job_queue_empty(void* user_context);

int64_t default_timeout_ns();
bool use_async_execution();
bool simulator_options_dirty();
int32_t num_simulator_options();
const char* const* simulator_options();
// Null until a phase name was set.
const char* user_task_name();
// Null while no pipeline runs.
IpuPipelineStack*& pipeline_stack();

}  // namespace IPU

#endif  // RUNTIME_IPU_IPU_INTERNAL_H_

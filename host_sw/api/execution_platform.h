// The platform the IPU host API runs on (the device, an FPGA, an emulation
// or a simulator), with the time-outs that follow from it, and the upload
// path of STP memories that the environment chooses. Process-wide.
#ifndef HOST_SW_API_EXECUTION_PLATFORM_H_
#define HOST_SW_API_EXECUTION_PLATFORM_H_

#include <cstdint>

#include "absl/time/time.h"

// Execution platforms, numbered as the hardware setup reports them.
enum ExecutionPlatform : int32_t {
  kExecutionPlatformUnknown = 0,
  kExecutionPlatformDirectLinkedSimulator = 1,
  kExecutionPlatformEmulation = 2,
  kExecutionPlatformFpga = 3,
  kExecutionPlatformDevice = 4,
};

// Stores `platform` as the process-wide platform. 0 (unknown) is logged at
// INFO, once per call, and stored as the device platform. Not synchronised:
// written at device initialisation, read afterwards. Before any call the
// platform is the device.
void ExecutionPlatformFromProto(int32_t platform);
// The current platform.
int32_t CurrentExecutionPlatform();
// Time-outs of the current platform (device: job 1 s, device 2 s; FPGA
// 100 s; emulation and simulator 300 s). Fatal "Invalid execution_platform
// specified" for a platform outside 1-4.
absl::Duration ExecutionPlatformJobTimeout();
absl::Duration ExecutionPlatformDeviceTimeout();

// Whether STP memories are uploaded by register writes instead of DMA: the
// environment variable MOSARO_USE_CSR_FOR_UPLOAD parsed as a non-zero
// integer. Read once per process.
bool UseCsrForUpload();

#endif  // HOST_SW_API_EXECUTION_PLATFORM_H_

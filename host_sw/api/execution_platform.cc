/*
 * Holds one process-wide platform number and derives both time-outs from it at each call, so a new
 * platform shows in the next read. The setter checks no range; a number outside the table is fatal
 * only once a time-out is read. The upload choice ignores the platform and is fixed by its first
 * query.
 */
#include "host_sw/api/execution_platform.h"

#include <errno.h>

#include <cstdlib>

#include "base/logging.h"

namespace {

// Written at device initialisation, read afterwards.
int32_t execution_platform = kExecutionPlatformDevice;

struct PlatformTimeouts {
  int64_t job_seconds;
  int64_t device_seconds;
};

PlatformTimeouts TimeoutsOfCurrentPlatform() {
  switch (execution_platform) {
    case kExecutionPlatformDirectLinkedSimulator:
    case kExecutionPlatformEmulation:
      return {300, 300};
    case kExecutionPlatformFpga:
      return {100, 100};
    case kExecutionPlatformDevice:
      return {1, 2};
    default:
      LOG(FATAL) << "Invalid execution_platform specified";
  }
  return {0, 0};
}

}  // namespace

void ExecutionPlatformFromProto(int32_t platform) {
  if (platform == kExecutionPlatformUnknown) {
    LOG(INFO) << "Received UNKNOWN execution_platform! Will proceed assuming "
              << "that platform is DEVICE.";
    platform = kExecutionPlatformDevice;
  }
  execution_platform = platform;
}

int32_t CurrentExecutionPlatform() { return execution_platform; }

absl::Duration ExecutionPlatformJobTimeout() {
  return absl::Seconds(TimeoutsOfCurrentPlatform().job_seconds);
}

absl::Duration ExecutionPlatformDeviceTimeout() {
  return absl::Seconds(TimeoutsOfCurrentPlatform().device_seconds);
}

bool UseCsrForUpload() {
  static const bool use_csr = [] {
    const char* value = getenv("MOSARO_USE_CSR_FOR_UPLOAD");
    if (value == nullptr) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older error would make a good
    // value look out of range.
    errno = 0;
    const long long parsed = strtoll(value, &end, 10);
    // The whole text must be one number in range: "1" and "-2" give true, "0" and "1x" give false.
    return end != value && *end == '\0' && errno == 0 && parsed != 0;
  }();
  return use_csr;
}

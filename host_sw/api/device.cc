#include "host_sw/api/device.h"

OskError OskQuarnWaitForJobQueueEmpty(OskDeviceHandle device) {
  CHECK(device != nullptr);
  return device->job_queue()->WaitForQueueEmpty();
}

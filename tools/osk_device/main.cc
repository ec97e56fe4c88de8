// osk_device: acquires the IPU device with all its resources (waiting up to
// 2000 ms), prints its device hash and the resources it holds, resets it and
// deletes it. Exit status 0, or 1 when a step fails. Flags are those of the
// host API (--num_allocated_stps and the others).
#include <cstdio>

#include "base/init.h"
#include "host_sw/api/device.h"
#include "host_sw/api/osk_api.h"

int main(int argc, char** argv) {
  base::InitCalyraWithUsage("osk_device [flags]", &argc, &argv, true);
  OskDeviceDescription description = {};
  description.core_resource_description_mode = OSK_ALL_RESOURCES_DESCRIPTION;
  description.io_resource_description_mode = OSK_NO_RESOURCES_DESCRIPTION;
  OskDeviceHandle device = nullptr;
  constexpr int64_t kTimeoutNs = 2000 * 1000 * 1000LL;
  if (OskGetDeviceWithOptionsBlocking(&description, 0, nullptr, kTimeoutNs, &device) !=
      OSK_SUCCESS) {
    std::fprintf(stderr, "osk_device: cannot acquire the IPU device\n");
    return 1;
  }
  OskDeviceIdentifier identifier = {};
  OskGetDeviceIdentifier(device, &identifier);
  std::printf("device hash: %d\n", identifier.device_hash);
  std::printf("resources: %s\n", device->ResourceText().c_str());
  const OskError reset = OskResetDevice(device);
  if (reset != OSK_SUCCESS) std::fprintf(stderr, "osk_device: reset failed: %d\n", reset);
  OskDeleteDevice(device);
  return reset == OSK_SUCCESS ? 0 : 1;
}

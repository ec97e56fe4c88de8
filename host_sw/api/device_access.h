// What the parts that drive the IPU on a device's behalf need of the device:
// its hardware access layer (HAL) and the target its units form.
// OskAbstractDevice (device.h) is the one implementation. The performance
// monitor and the memory kinds that copy through the HAL hold this instead
// of the device, so they need not include it, while the device can walk its
// monitors and its buffers can keep their memory.
#ifndef HOST_SW_API_DEVICE_ACCESS_H_
#define HOST_SW_API_DEVICE_ACCESS_H_

#include "hardware/hal/hal_interface.h"

namespace mapping {
class IpuTarget;
}  // namespace mapping

class DeviceAccess {
 public:
  DeviceAccess() = default;
  DeviceAccess(const DeviceAccess&) = delete;
  DeviceAccess& operator=(const DeviceAccess&) = delete;
  virtual ~DeviceAccess() = default;

  // Fatal ("Check failed: initialized_ ") before initialisation.
  virtual void CheckInitialized() const = 0;
  // The HAL of an initialised device (not owned); fatal
  // ("Check failed: initialized_ ") before initialisation.
  virtual HalInterface* hal() = 0;
  // Not owned; null before the device's units are allocated.
  virtual const mapping::IpuTarget* target() const = 0;
};

#endif  // HOST_SW_API_DEVICE_ACCESS_H_

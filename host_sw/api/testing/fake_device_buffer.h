// Controls of the memfd-backed device-buffer double (fake_device_buffer.cc),
// which implements host_sw/api/device_buffer.h for tests.
#ifndef HOST_SW_API_TESTING_FAKE_DEVICE_BUFFER_H_
#define HOST_SW_API_TESTING_FAKE_DEVICE_BUFFER_H_

#include "host_sw/api/device_buffer.h"

namespace osk_testing {

// Device buffers created and not yet deleted.
int LiveDeviceBuffers();
// The next `count` creations fail with a host API error.
void FailNextCreates(int count);
bool IsDeviceBufferLocked(OskDeviceBufferHandle handle);

}  // namespace osk_testing

#endif  // HOST_SW_API_TESTING_FAKE_DEVICE_BUFFER_H_

// Memory allocators: each makes unallocated device-buffer memory of one type
// (device_buffer_memory.h), and the session keeps one for the buffers that
// name none.
#ifndef HOST_SW_API_MEMORY_ALLOCATOR_H_
#define HOST_SW_API_MEMORY_ALLOCATOR_H_

#include <memory>

#include "host_sw/api/device_buffer_memory.h"
#include "host_sw/api/osk_api.h"

// Makes unallocated device-buffer implementations of one memory type.
class OskMemoryAllocator {
 public:
  OskMemoryAllocator() = default;
  OskMemoryAllocator(const OskMemoryAllocator&) = delete;
  OskMemoryAllocator& operator=(const OskMemoryAllocator&) = delete;
  virtual ~OskMemoryAllocator() = default;

  // Closes the ION device: 0, or 1 when closing failed.
  virtual int Close() = 0;
  // Owned by the caller; null when it cannot be made.
  virtual std::unique_ptr<osk_internal::DeviceBuffer> CreateUnallocatedDeviceBuffer() = 0;
  // Opens what the type needs (the ION device when `ion_fd` is negative,
  // else takes `ion_fd`): 0, or 1 on failure.
  virtual int Init(int ion_fd) = 0;
};

// Makes an allocator of `type` (DEFAULT is ION; every type is malloc with
// the flag osk_force_malloc) into `*allocator`, owned by the caller: 0, or 1
// when it cannot be initialised (the ION device does not open), with nothing
// handed out. A remote allocator needs the session's command issuer, which
// the server never installs: asking for one without it is fatal; with it,
// its buffers go through a command queue on that issuer (1 when the issuer
// gives no queue).
OskError OskQuarnGetMemoryAllocator(OskMemoryAllocatorType type, OskMemoryAllocator** allocator);

// The session's allocator (ION, or malloc with the flag osk_force_malloc),
// made on the first call that succeeds; null after logging an ERROR when it
// cannot be made (the ION device does not open), so that the next call tries
// again.
OskMemoryAllocator* GetSessionMemoryAllocator();

#endif  // HOST_SW_API_MEMORY_ALLOCATOR_H_

// Device buffers of the IPU host API, as the DMA buffer service uses them.
#ifndef HOST_SW_API_DEVICE_BUFFER_H_
#define HOST_SW_API_DEVICE_BUFFER_H_

#include <cstdint>

// Result of every host API call: OSK_SUCCESS or a failure.
typedef int32_t OskError;
inline constexpr OskError OSK_SUCCESS = 0;

class OskDeviceBuffer;
// Opaque handle of one device buffer (the address of its OskDeviceBuffer).
typedef OskDeviceBuffer* OskDeviceBufferHandle;

// Makes a device buffer of `size` bytes; 0 with `*handle` set, else an error
// and nothing kept. `flags` is 0.
OskError OskQuarnCreateDeviceBufferSimple(uint64_t size, int32_t flags,
                                          OskDeviceBufferHandle* handle);
// Releases and deletes the buffer. A null or deleted handle is a fatal check.
OskError OskQuarnDeleteDeviceBuffer(OskDeviceBufferHandle handle);
// Marks the buffer locked; 0 with its host address, 1 on failure.
OskError OskQuarnLockDeviceBuffer(OskDeviceBufferHandle handle, void** host_address);
// Clears the locked mark; 0, or 1 on failure.
OskError OskQuarnUnlockDeviceBuffer(OskDeviceBufferHandle handle);
// The host address of an allocated buffer.
OskError OskGetDeviceBufferHostAddress(OskDeviceBufferHandle handle, void** host_address);

class OskDeviceBuffer {
 public:
  // False with the buffer's shareable descriptor in `*fd` (owned by the
  // buffer; callers duplicate it); true when the buffer cannot be shared.
  static bool TryGetShareFd(OskDeviceBufferHandle handle, int* fd);

 protected:
  OskDeviceBuffer() = default;
  virtual ~OskDeviceBuffer() = default;
};

#endif  // HOST_SW_API_DEVICE_BUFFER_H_

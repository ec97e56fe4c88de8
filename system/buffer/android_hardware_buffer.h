// A block of memory that the CPU and the imaging co-processor share: a
// one-row BLOB buffer of the platform's native hardware buffers, whose file
// descriptor is handed to the neural-network interface as shared memory.
#ifndef SYSTEM_BUFFER_ANDROID_HARDWARE_BUFFER_H_
#define SYSTEM_BUFFER_ANDROID_HARDWARE_BUFFER_H_

#include <stdint.h>

#include <memory>

namespace mosaro {

class AndroidHardwareBuffer {
 public:
  virtual ~AndroidHardwareBuffer() = default;

  // A buffer of at least `size` bytes (above 0) for the CPU usage bits
  // `usage`, or null (nothing logged) when the platform's buffer library is
  // missing or incomplete, or the allocation fails.
  static std::unique_ptr<AndroidHardwareBuffer> Create(int32_t size, uint64_t usage);

  // The buffer's file descriptor, owned by the buffer; -1 when the platform
  // cannot tell it (the first such failure of the process logs an ERROR).
  virtual int32_t GetFd() = 0;
  // The buffer's byte size as the platform allocated it (its stride), which
  // may exceed the size asked for.
  virtual uint32_t GetSize() = 0;
  // LockWithUsage(read and write rarely).
  virtual void* Lock() = 0;
  // The CPU address of the contents until Unlock, or null when the platform
  // refuses. Unlock before handing the buffer to an execution.
  virtual void* LockWithUsage(uint64_t usage) = 0;
  // True when the platform accepted the unlock.
  virtual bool Unlock() = 0;
};

}  // namespace mosaro

#endif  // SYSTEM_BUFFER_ANDROID_HARDWARE_BUFFER_H_

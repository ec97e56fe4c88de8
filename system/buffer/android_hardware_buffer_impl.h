// AndroidHardwareBuffer over the platform's AHardwareBuffer functions, which
// are resolved at run time from "libnativewindow.so" (the library is not
// linked: without it the co-processor path is simply unavailable).
#ifndef SYSTEM_BUFFER_ANDROID_HARDWARE_BUFFER_IMPL_H_
#define SYSTEM_BUFFER_ANDROID_HARDWARE_BUFFER_IMPL_H_

#include <stdint.h>

#include "platform/nnapi/hardware_buffer.h"
#include "system/buffer/android_hardware_buffer.h"

namespace mosaro {

class AndroidHardwareBufferImpl : public AndroidHardwareBuffer {
 public:
  AndroidHardwareBufferImpl() = default;
  ~AndroidHardwareBufferImpl() override;
  AndroidHardwareBufferImpl(const AndroidHardwareBufferImpl&) = delete;
  AndroidHardwareBufferImpl& operator=(const AndroidHardwareBufferImpl&) = delete;

  // Whether all eight buffer functions were found (bound once per process).
  static bool LibraryAvailable();

  // Allocates a BLOB buffer of `size` bytes, replacing any buffer held;
  // false when the library is unavailable or the allocation fails.
  bool Allocate(int32_t size, uint64_t usage);

  int32_t GetFd() override;
  uint32_t GetSize() override;
  void* Lock() override;
  void* LockWithUsage(uint64_t usage) override;
  bool Unlock() override;

 private:
  AHardwareBuffer* buffer_ = nullptr;  // One reference, owned.
  AHardwareBuffer_Desc desc_{};
};

}  // namespace mosaro

#endif  // SYSTEM_BUFFER_ANDROID_HARDWARE_BUFFER_IMPL_H_

// Test double of the host API's device buffers: each buffer is a memfd,
// mapped shared, so its descriptor can be handed to the link's DMA engine.
#include "host_sw/api/testing/fake_device_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/logging.h"
#include "host_sw/api/device_buffer.h"

namespace {

// Owns both the descriptor and the mapping, and releases them on destruction. `mutex` guards
// `locked`; the other fields are not changed after construction.
class FakeBuffer : public OskDeviceBuffer {
 public:
  FakeBuffer(int fd, void* address, uint64_t size) : fd(fd), address(address), size(size) {}
  ~FakeBuffer() override {
    // The length must match the one used at creation, where an empty buffer was mapped with one
    // byte.
    if (address != nullptr) munmap(address, size == 0 ? 1 : size);
    close(fd);
  }
  int fd;
  void* address;
  uint64_t size;
  std::mutex mutex;
  bool locked = false;
};

std::atomic<int> g_live{0};
std::atomic<int> g_fail_creates{0};

// The downcast is unchecked, so only handles made by the create function below may be passed; null
// is fatal.
FakeBuffer* Cast(OskDeviceBufferHandle handle) {
  CHECK(handle != nullptr);
  return static_cast<FakeBuffer*>(handle);
}

}  // namespace

OskError OskQuarnCreateDeviceBufferSimple(uint64_t size, int32_t flags,
                                          OskDeviceBufferHandle* handle) {
  // A forced failure uses up one count and returns before `handle` is written.
  if (g_fail_creates.load() > 0) {
    g_fail_creates.fetch_sub(1);
    return 3;
  }
  int fd = memfd_create("device_buffer", 0);
  if (fd < 0) return 3;
  // mmap refuses a length of zero, so an empty buffer still gets one byte, while its recorded size
  // stays 0.
  uint64_t mapped = size == 0 ? 1 : size;
  if (ftruncate(fd, static_cast<off_t>(mapped)) != 0) {
    close(fd);
    return 3;
  }
  void* address = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    close(fd);
    return 3;
  }
  *handle = new FakeBuffer(fd, address, size);
  // Counted only after every step has succeeded, so failed creates never show up as live buffers.
  g_live.fetch_add(1);
  return OSK_SUCCESS;
}

OskError OskQuarnDeleteDeviceBuffer(OskDeviceBufferHandle handle) {
  delete Cast(handle);
  g_live.fetch_sub(1);
  return OSK_SUCCESS;
}

OskError OskQuarnLockDeviceBuffer(OskDeviceBufferHandle handle, void** host_address) {
  FakeBuffer* buffer = Cast(handle);
  std::lock_guard<std::mutex> lock(buffer->mutex);
  buffer->locked = true;
  *host_address = buffer->address;
  return OSK_SUCCESS;
}

// Only clears the flag: the mapping stays, and a host address obtained earlier remains usable
// until the buffer is deleted.
OskError OskQuarnUnlockDeviceBuffer(OskDeviceBufferHandle handle) {
  FakeBuffer* buffer = Cast(handle);
  std::lock_guard<std::mutex> lock(buffer->mutex);
  buffer->locked = false;
  return OSK_SUCCESS;
}

OskError OskGetDeviceBufferHostAddress(OskDeviceBufferHandle handle, void** host_address) {
  *host_address = Cast(handle)->address;
  return OSK_SUCCESS;
}

// Hands out the buffer's own descriptor, not a duplicate; it is closed when the buffer is deleted.
bool OskDeviceBuffer::TryGetShareFd(OskDeviceBufferHandle handle, int* fd) {
  *fd = Cast(handle)->fd;
  return false;
}

namespace osk_testing {

int LiveDeviceBuffers() { return g_live.load(); }
// Replaces a count still pending instead of adding to it, so passing 0 cancels the remaining
// failures.
void FailNextCreates(int count) { g_fail_creates.store(count); }
bool IsDeviceBufferLocked(OskDeviceBufferHandle handle) {
  FakeBuffer* buffer = Cast(handle);
  std::lock_guard<std::mutex> lock(buffer->mutex);
  return buffer->locked;
}

}  // namespace osk_testing

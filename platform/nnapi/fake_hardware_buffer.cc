// Stand-in for the platform's native hardware buffers: one-row BLOB buffers
// over memfd_create, ftruncate and mmap (see fake_controls.h).
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/nnapi/fake_controls.h"
#include "platform/nnapi/hardware_buffer.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

struct AHardwareBuffer {
  std::atomic<int> references{1};
  AHardwareBuffer_Desc desc{};
  void* data = nullptr;
  size_t size = 0;
  int locks = 0;
  // The native handle: its header, then its one descriptor (the memfd).
  struct {
    native_handle_t header;
    int fd;
  } handle{};
};

namespace {

struct State {
  std::mutex mu;
  uint32_t rounding = 0;
  int fail_allocation = 0;  // Counts down; the call that reaches 0 fails.
  int fail_lock = 0;
  bool no_descriptors = false;
  int live = 0;
};

State& S() {
  static State* s = new State;
  return *s;
}

// Counts a scripted failure down; true for the call that should fail.
bool Trip(int* countdown) {
  if (*countdown <= 0) return false;
  return --*countdown == 0;
}

// A buffer of `desc` over a new memfd of `size` bytes, or null.
AHardwareBuffer* NewBuffer(const AHardwareBuffer_Desc& desc, int fd, size_t size) {
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  AHardwareBuffer* b = new AHardwareBuffer;
  b->desc = desc;
  b->data = data;
  b->size = size;
  b->handle.header.version = sizeof(native_handle_t);
  b->handle.header.numFds = 1;
  b->handle.header.numInts = 0;
  b->handle.fd = fd;
  std::lock_guard<std::mutex> lock(S().mu);
  ++S().live;
  return b;
}

}  // namespace

FAKE_EXPORT void FakeHardwareBuffer_Reset(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().rounding = 0;
  S().fail_allocation = 0;
  S().fail_lock = 0;
  S().no_descriptors = false;
}

FAKE_EXPORT void FakeHardwareBuffer_SetNoDescriptors(bool none) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().no_descriptors = none;
}

FAKE_EXPORT void FakeHardwareBuffer_SetSizeRounding(uint32_t multiple) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().rounding = multiple;
}

FAKE_EXPORT void FakeHardwareBuffer_FailAllocation(int nth) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().fail_allocation = nth;
}

FAKE_EXPORT void FakeHardwareBuffer_FailLock(int nth) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().fail_lock = nth;
}

FAKE_EXPORT int FakeHardwareBuffer_LiveBuffers(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().live;
}

FAKE_EXPORT int AHardwareBuffer_allocate(const AHardwareBuffer_Desc* desc,
                                         AHardwareBuffer** outBuffer) {
  if (desc == nullptr || outBuffer == nullptr) return -EINVAL;
  if (desc->format != AHARDWAREBUFFER_FORMAT_BLOB || desc->height != 1 || desc->layers != 1 ||
      desc->width == 0) {
    return -EINVAL;
  }
  uint64_t size = desc->width;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (Trip(&S().fail_allocation)) return -ENOMEM;
    if (S().rounding > 1) size = (size + S().rounding - 1) / S().rounding * S().rounding;
  }
  if (size > UINT32_MAX) return -EINVAL;
  int fd = memfd_create("AHardwareBuffer", MFD_CLOEXEC);
  if (fd < 0) return -errno;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return -ENOMEM;
  }
  AHardwareBuffer_Desc d = *desc;
  d.stride = static_cast<uint32_t>(size);
  d.rfu0 = 0;
  d.rfu1 = 0;
  AHardwareBuffer* b = NewBuffer(d, fd, size);
  if (b == nullptr) {
    close(fd);
    return -ENOMEM;
  }
  *outBuffer = b;
  return 0;
}

FAKE_EXPORT void AHardwareBuffer_acquire(AHardwareBuffer* buffer) {
  if (buffer != nullptr) buffer->references.fetch_add(1);
}

FAKE_EXPORT void AHardwareBuffer_release(AHardwareBuffer* buffer) {
  if (buffer == nullptr || buffer->references.fetch_sub(1) != 1) return;
  munmap(buffer->data, buffer->size);
  close(buffer->handle.fd);
  delete buffer;
  std::lock_guard<std::mutex> lock(S().mu);
  --S().live;
}

FAKE_EXPORT void AHardwareBuffer_describe(const AHardwareBuffer* buffer,
                                          AHardwareBuffer_Desc* outDesc) {
  if (buffer != nullptr && outDesc != nullptr) *outDesc = buffer->desc;
}

FAKE_EXPORT int AHardwareBuffer_lock(AHardwareBuffer* buffer, uint64_t usage, int32_t fence,
                                     const ARect* rect, void** outVirtualAddress) {
  if (buffer == nullptr || outVirtualAddress == nullptr) return -EINVAL;
  if (fence >= 0) close(fence);  // The platform takes the fence over.
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (Trip(&S().fail_lock)) return -EINVAL;
  }
  ++buffer->locks;
  *outVirtualAddress = buffer->data;
  return 0;
}

FAKE_EXPORT int AHardwareBuffer_unlock(AHardwareBuffer* buffer, int32_t* fence) {
  if (buffer == nullptr || buffer->locks == 0) return -EINVAL;
  --buffer->locks;
  if (fence != nullptr) *fence = -1;
  return 0;
}

namespace {

// A message of one description and room for one descriptor.
struct HandleMessage {
  AHardwareBuffer_Desc desc{};
  iovec iov{};
  char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  HandleMessage() {
    iov = {&desc, sizeof(desc)};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
  }
  HandleMessage(const HandleMessage&) = delete;
  HandleMessage& operator=(const HandleMessage&) = delete;
};

}  // namespace

FAKE_EXPORT int AHardwareBuffer_sendHandleToUnixSocket(const AHardwareBuffer* buffer,
                                                       int socketFd) {
  if (buffer == nullptr) return -EINVAL;
  HandleMessage m;
  m.desc = buffer->desc;
  cmsghdr* cmsg = CMSG_FIRSTHDR(&m.msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(cmsg), &buffer->handle.fd, sizeof(int));
  return sendmsg(socketFd, &m.msg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(m.desc)) ? 0
                                                                                         : -errno;
}

FAKE_EXPORT int AHardwareBuffer_recvHandleFromUnixSocket(int socketFd,
                                                         AHardwareBuffer** outBuffer) {
  if (outBuffer == nullptr) return -EINVAL;
  HandleMessage m;
  if (recvmsg(socketFd, &m.msg, MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(sizeof(m.desc))) {
    return -EIO;
  }
  const AHardwareBuffer_Desc& desc = m.desc;
  cmsghdr* cmsg = CMSG_FIRSTHDR(&m.msg);
  if (cmsg == nullptr || cmsg->cmsg_type != SCM_RIGHTS) return -EIO;
  int fd;
  memcpy(&fd, CMSG_DATA(cmsg), sizeof(int));
  AHardwareBuffer* b = desc.stride > 0 ? NewBuffer(desc, fd, desc.stride) : nullptr;
  if (b == nullptr) {
    close(fd);
    return -EIO;
  }
  *outBuffer = b;
  return 0;
}

FAKE_EXPORT const native_handle_t* AHardwareBuffer_getNativeHandle(const AHardwareBuffer* buffer) {
  static const native_handle_t kEmpty = {sizeof(native_handle_t), 0, 0};
  if (buffer == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(S().mu);
  return S().no_descriptors ? &kEmpty : &buffer->handle.header;
}

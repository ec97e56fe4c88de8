/*
 * Allocates one-row BLOB hardware buffers and gives out their CPU address, size and file
 * descriptor through platform functions looked up by name. The lookups happen on first use, and
 * their outcome, good or bad, is shared by the whole process. Create makes an object, lets
 * Allocate fill it and passes it on only if that worked. Locking then goes through the bound
 * table, the size comes from the description stored at allocation, and the descriptor from a
 * separately bound function.
 */
#include "system/buffer/android_hardware_buffer_impl.h"

#include <dlfcn.h>

#include "base/logging.h"

namespace mosaro {
namespace {

constexpr uint64_t kReadWriteRarely =
    AHARDWAREBUFFER_USAGE_CPU_READ_RARELY | AHARDWAREBUFFER_USAGE_CPU_WRITE_RARELY;

struct BufferFunctions {
  decltype(&AHardwareBuffer_allocate) allocate = nullptr;
  decltype(&AHardwareBuffer_acquire) acquire = nullptr;
  decltype(&AHardwareBuffer_release) release = nullptr;
  decltype(&AHardwareBuffer_describe) describe = nullptr;
  decltype(&AHardwareBuffer_lock) lock = nullptr;
  decltype(&AHardwareBuffer_unlock) unlock = nullptr;
  decltype(&AHardwareBuffer_sendHandleToUnixSocket) send_handle = nullptr;
  decltype(&AHardwareBuffer_recvHandleFromUnixSocket) recv_handle = nullptr;
};

template <typename F>
bool Load(void* lib, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  return *out != nullptr;
}

// The eight functions, or null when any is missing (nothing logged: the
// callers report that the co-processor path could not be prepared).
const BufferFunctions* Functions() {
  // The static is set once, even when several threads arrive first, and a null outcome is kept
  // too: a failed load is not retried in this process.
  static const BufferFunctions* functions = []() -> const BufferFunctions* {
    void* lib = dlopen("libnativewindow.so", RTLD_NOW);
    if (lib == nullptr) return nullptr;
    auto* f = new BufferFunctions;
    bool ok = Load(lib, "AHardwareBuffer_allocate", &f->allocate) &&
              Load(lib, "AHardwareBuffer_acquire", &f->acquire) &&
              Load(lib, "AHardwareBuffer_release", &f->release) &&
              Load(lib, "AHardwareBuffer_describe", &f->describe) &&
              Load(lib, "AHardwareBuffer_lock", &f->lock) &&
              Load(lib, "AHardwareBuffer_unlock", &f->unlock) &&
              Load(lib, "AHardwareBuffer_sendHandleToUnixSocket", &f->send_handle) &&
              Load(lib, "AHardwareBuffer_recvHandleFromUnixSocket", &f->recv_handle);
    if (!ok) {
      // A partial table is given up whole, so a non-null result means that every pointer in it was
      // found.
      delete f;
      dlclose(lib);
      return nullptr;
    }
    // The table and the library stay for the life of the process, because the pointers are good
    // only while the library is loaded.
    return f;
  }();
  return functions;
}

using GetNativeHandleFunction = decltype(&AHardwareBuffer_getNativeHandle);

// Bound on the first descriptor query of the process, apart from the eight:
// a platform without it still has buffers, only no descriptors.
GetNativeHandleFunction NativeHandleFunction() {
  static const GetNativeHandleFunction function = []() -> GetNativeHandleFunction {
    void* lib = dlopen("libnativewindow.so", RTLD_NOW);
    if (lib == nullptr) {
      LOG(ERROR) << "Failed to open libnativewindow.so";
      return nullptr;
    }
    auto f =
        reinterpret_cast<GetNativeHandleFunction>(dlsym(lib, "AHardwareBuffer_getNativeHandle"));
    if (f == nullptr) LOG(ERROR) << "Failed to load AHardwareBuffer_getNativeHandle";
    return f;
  }();
  return function;
}

}  // namespace

std::unique_ptr<AndroidHardwareBuffer> AndroidHardwareBuffer::Create(int32_t size, uint64_t usage) {
  auto buffer = std::make_unique<AndroidHardwareBufferImpl>();
  if (!buffer->Allocate(size, usage)) return nullptr;
  return buffer;
}

AndroidHardwareBufferImpl::~AndroidHardwareBufferImpl() {
  // A non-null buffer_ can only come from a successful Allocate, so the table is known to be
  // bound; LockWithUsage and Unlock rely on the same rule.
  if (buffer_ != nullptr) Functions()->release(buffer_);
}

bool AndroidHardwareBufferImpl::LibraryAvailable() { return Functions() != nullptr; }

bool AndroidHardwareBufferImpl::Allocate(int32_t size, uint64_t usage) {
  const BufferFunctions* f = Functions();
  // The size is tested before the cast below, which would turn -5 into 4294967291.
  if (f == nullptr || size <= 0) return false;
  AHardwareBuffer_Desc desc{};
  // For a BLOB the width counts bytes and the height must be 1.
  desc.width = static_cast<uint32_t>(size);
  desc.height = 1;
  desc.layers = 1;
  desc.format = AHARDWAREBUFFER_FORMAT_BLOB;
  desc.usage = usage;
  AHardwareBuffer* allocated = nullptr;
  if (f->allocate(&desc, &allocated) != 0 || allocated == nullptr) return false;
  AHardwareBuffer_Desc described{};
  f->describe(allocated, &described);
  // The old buffer goes only once the new one is allocated and described, so a failed call leaves
  // the held buffer and its description as they were.
  if (buffer_ != nullptr) f->release(buffer_);
  buffer_ = allocated;
  desc_ = described;
  return true;
}

int32_t AndroidHardwareBufferImpl::GetFd() {
  GetNativeHandleFunction get_handle = NativeHandleFunction();
  if (get_handle == nullptr || buffer_ == nullptr) return -1;
  const native_handle_t* handle = get_handle(buffer_);
  // A handle without descriptors has no first one to read.
  if (handle == nullptr || handle->numFds < 1) return -1;
  return handle->data[0];
}

uint32_t AndroidHardwareBufferImpl::GetSize() { return desc_.stride; }

void* AndroidHardwareBufferImpl::Lock() { return LockWithUsage(kReadWriteRarely); }

void* AndroidHardwareBufferImpl::LockWithUsage(uint64_t usage) {
  if (buffer_ == nullptr) return nullptr;
  void* address = nullptr;
  // The -1 says there is no fence to wait for, and the null rectangle asks for the whole buffer.
  if (Functions()->lock(buffer_, usage, -1, nullptr, &address) != 0) return nullptr;
  return address;
}

bool AndroidHardwareBufferImpl::Unlock() {
  if (buffer_ == nullptr) return false;
  int32_t fence = -1;
  return Functions()->unlock(buffer_, &fence) == 0;
}

}  // namespace mosaro

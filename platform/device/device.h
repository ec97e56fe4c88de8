// The seam through which product code makes its device-node system calls
// (/dev/mosaro, /dev/ion, /dev/quarncomm-*, /dev/kelm_sm).
//
// By default every call goes to libc. A fake driver registered for a path
// takes over the descriptors it hands out from Open: later Ioctl, Mmap and
// Close calls on those descriptors reach the fake. Fakes hand out real kernel
// descriptors (eventfd, memfd), so poll, dup, mmap of shared memory and
// descriptor passing keep working.
//
// Two ways to plug a fake in, one implementation each:
//  - in-process tests call RegisterFakeDevice() directly;
//  - whole-process runs (Java callers, the server demo) preload the shim
//    libplatform_preload.so, which routes libc's open/ioctl/mmap/close/access
//    for the registered paths and descriptors here, and which loads the fake
//    driver libraries named in CALYRA_FAKE_DRIVERS (colon-separated paths).
//    Each such library exports `extern "C" void CalyraRegisterFakeDriver()`,
//    which the shim calls once after loading it.
//
// The registry lives in this shared library, so it is one per process.
#ifndef PLATFORM_DEVICE_DEVICE_H_
#define PLATFORM_DEVICE_DEVICE_H_

#include <sys/types.h>

#include <cstddef>

#define CALYRA_PLATFORM_EXPORT __attribute__((visibility("default")))

namespace platform {

// A fake device driver. All operations follow libc's conventions: -1 (or
// MAP_FAILED) with errno set on failure.
class CALYRA_PLATFORM_EXPORT FakeDevice {
 public:
  virtual ~FakeDevice();

  // Opens the node; returns a new descriptor owned by the caller.
  virtual int Open(int flags) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // Default: fails with ENODEV.
  virtual void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
  // Default: closes the descriptor.
  virtual int Close(int fd);
  // Whether the node is present (access(2) on its path). Default: true.
  virtual bool Present();
};

// Routes `path` to `device` (not owned; must outlive its registration).
// A null device removes the route. Descriptors already handed out stay
// routed until they are closed.
CALYRA_PLATFORM_EXPORT void RegisterFakeDevice(const char* path, FakeDevice* device);

// The fake that owns `fd`, or null.
CALYRA_PLATFORM_EXPORT FakeDevice* FakeDeviceForFd(int fd);
// The fake registered for `path`, or null.
CALYRA_PLATFORM_EXPORT FakeDevice* FakeDeviceForPath(const char* path);

namespace dev {

// The product's device calls. Same contracts as the libc functions.
CALYRA_PLATFORM_EXPORT int Open(const char* path, int flags, mode_t mode = 0);
CALYRA_PLATFORM_EXPORT int Ioctl(int fd, unsigned long request, void* arg);
CALYRA_PLATFORM_EXPORT void* Mmap(void* addr, size_t length, int prot, int flags, int fd,
                                  off_t offset);
CALYRA_PLATFORM_EXPORT int Munmap(void* addr, size_t length);
CALYRA_PLATFORM_EXPORT int Close(int fd);
CALYRA_PLATFORM_EXPORT int Access(const char* path, int mode);

}  // namespace dev

namespace internal {
// Used by the preload shim: libc's own entry points, resolved past the shim.
struct LibcOps {
  int (*open)(const char*, int, ...);
  int (*ioctl)(int, unsigned long, ...);
  void* (*mmap)(void*, size_t, int, int, int, off_t);
  int (*close)(int);
  int (*access)(const char*, int);
};
CALYRA_PLATFORM_EXPORT void SetLibcOps(const LibcOps& ops);
// Records that `fd` belongs to `device` (the shim calls it after a routed open).
CALYRA_PLATFORM_EXPORT void AdoptFd(int fd, FakeDevice* device);
}  // namespace internal

}  // namespace platform

#endif  // PLATFORM_DEVICE_DEVICE_H_

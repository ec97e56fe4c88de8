// LD_PRELOAD shim: routes libc's device calls for the paths that fake drivers
// registered (and for the descriptors those fakes handed out) into the device
// seam, and forwards everything else to libc. At load it loads the fake driver
// libraries listed in CALYRA_FAKE_DRIVERS (colon-separated paths) and calls
// each one's CalyraRegisterFakeDriver().
//
// CALYRA_REDIRECT_OPEN=FROM=TO makes opens of the absolute path FROM open TO
// instead: a fixed output path of the program under test (a profiler file in
// /tmp) then belongs to one test run, however many runs share the machine.
//
// Every wrapper resolves libc's function with dlsym(RTLD_NEXT) on first use, so
// calls made before this library's constructor runs (by other constructors of
// the process) still work.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "platform/device/device.h"

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using Mmap64Fn = void* (*)(void*, size_t, int, int, int, off64_t);
using CloseFn = int (*)(int);
using AccessFn = int (*)(const char*, int);

template <typename Fn>
Fn Next(Fn* slot, const char* name) {
  Fn fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (fn == nullptr) {
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (fn == nullptr) {
      static const char kMsg[] = "platform_preload: cannot resolve a libc function\n";
      (void)!write(2, kMsg, sizeof kMsg - 1);
      abort();
    }
    __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
  }
  return fn;
}

OpenFn g_open, g_open64;
OpenatFn g_openat, g_openat64;
IoctlFn g_ioctl;
MmapFn g_mmap;
Mmap64Fn g_mmap64;
CloseFn g_close;
AccessFn g_access;

int RealOpen(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = va_arg(ap, mode_t);
  va_end(ap);
  return Next(&g_open, "open")(path, flags, mode);
}
int RealIoctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return Next(&g_ioctl, "ioctl")(fd, request, arg);
}
void* RealMmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return Next(&g_mmap, "mmap")(addr, length, prot, flags, fd, offset);
}
int RealClose(int fd) { return Next(&g_close, "close")(fd); }
int RealAccess(const char* path, int mode) { return Next(&g_access, "access")(path, mode); }

bool NeedsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

bool Routed(const char* path) { return platform::FakeDeviceForPath(path) != nullptr; }

// Set once by the constructor, read-only after it.
std::string* g_redirect_from = nullptr;
std::string* g_redirect_to = nullptr;

void ReadRedirect() {
  const char* pair = getenv("CALYRA_REDIRECT_OPEN");
  if (pair == nullptr || pair[0] != '/') return;
  const char* split = strchr(pair, '=');
  if (split == nullptr || split[1] == '\0') return;
  g_redirect_from = new std::string(pair, split - pair);
  g_redirect_to = new std::string(split + 1);
}

const char* Redirected(const char* path) {
  if (g_redirect_from != nullptr && path != nullptr && *g_redirect_from == path) {
    return g_redirect_to->c_str();
  }
  return path;
}

int OpenPath(const char* path, int flags, mode_t mode, OpenFn* next, const char* name) {
  if (Routed(path)) return platform::dev::Open(path, flags, mode);
  return Next(next, name)(Redirected(path), flags, mode);
}

// Registered and redirected paths are absolute, so only an absolute path can
// be routed, whatever the directory descriptor.
int OpenAtPath(int dirfd, const char* path, int flags, mode_t mode, OpenatFn* next,
               const char* name) {
  if (Routed(path) && path[0] == '/') return platform::dev::Open(path, flags, mode);
  return Next(next, name)(dirfd, Redirected(path), flags, mode);
}

void LoadFakeDrivers() {
  const char* list = getenv("CALYRA_FAKE_DRIVERS");
  if (list == nullptr) return;
  std::string all = list;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string path = all.substr(start, end - start);
    start = end + 1;
    if (path.empty()) continue;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      fprintf(stderr, "platform_preload: cannot load %s: %s\n", path.c_str(), dlerror());
      abort();
    }
    auto reg = reinterpret_cast<void (*)()>(dlsym(lib, "CalyraRegisterFakeDriver"));
    if (reg == nullptr) {
      fprintf(stderr, "platform_preload: %s has no CalyraRegisterFakeDriver\n", path.c_str());
      abort();
    }
    reg();
  }
}

__attribute__((constructor)) void StartShim() {
  // The seam's own calls to libc must not come back through these wrappers.
  platform::internal::SetLibcOps({&RealOpen, &RealIoctl, &RealMmap, &RealClose, &RealAccess});
  ReadRedirect();
  LoadFakeDrivers();
}

}  // namespace

extern "C" {

#define CALYRA_SHIM __attribute__((visibility("default")))

// The mode argument exists only when the flags create a file.
#define CALYRA_TAKE_MODE(flags, mode) \
  mode_t mode = 0;                    \
  if (NeedsMode(flags)) {             \
    va_list ap;                       \
    va_start(ap, flags);              \
    mode = va_arg(ap, mode_t);        \
    va_end(ap);                       \
  }

CALYRA_SHIM int open(const char* path, int flags, ...) {
  CALYRA_TAKE_MODE(flags, mode);
  return OpenPath(path, flags, mode, &g_open, "open");
}

CALYRA_SHIM int open64(const char* path, int flags, ...) {
  CALYRA_TAKE_MODE(flags, mode);
  return OpenPath(path, flags, mode, &g_open64, "open64");
}

CALYRA_SHIM int openat(int dirfd, const char* path, int flags, ...) {
  CALYRA_TAKE_MODE(flags, mode);
  return OpenAtPath(dirfd, path, flags, mode, &g_openat, "openat");
}

CALYRA_SHIM int openat64(int dirfd, const char* path, int flags, ...) {
  CALYRA_TAKE_MODE(flags, mode);
  return OpenAtPath(dirfd, path, flags, mode, &g_openat64, "openat64");
}

CALYRA_SHIM int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (platform::FakeDeviceForFd(fd) != nullptr) return platform::dev::Ioctl(fd, request, arg);
  return Next(&g_ioctl, "ioctl")(fd, request, arg);
}

CALYRA_SHIM void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  if (fd >= 0 && platform::FakeDeviceForFd(fd) != nullptr) {
    return platform::dev::Mmap(addr, length, prot, flags, fd, offset);
  }
  return Next(&g_mmap, "mmap")(addr, length, prot, flags, fd, offset);
}

CALYRA_SHIM void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  if (fd >= 0 && platform::FakeDeviceForFd(fd) != nullptr) {
    return platform::dev::Mmap(addr, length, prot, flags, fd, static_cast<off_t>(offset));
  }
  return Next(&g_mmap64, "mmap64")(addr, length, prot, flags, fd, offset);
}

CALYRA_SHIM int close(int fd) {
  if (platform::FakeDeviceForFd(fd) != nullptr) return platform::dev::Close(fd);
  return Next(&g_close, "close")(fd);
}

CALYRA_SHIM int access(const char* path, int mode) {
  if (Routed(path)) return platform::dev::Access(path, mode);
  return Next(&g_access, "access")(path, mode);
}

}  // extern "C"

/*
 * Routes file-style calls either to a registered fake device or to a replaceable table of libc
 * functions. A path lookup decides for Open and Access; a successful fake Open records its
 * descriptor, and that record decides for Ioctl, Mmap and Close. The registry's mutex is released
 * before a fake's methods run, so a fake may call back into these functions without deadlocking.
 */
#include "platform/device/device.h"

#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

namespace platform {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, FakeDevice*> by_path;
  std::map<int, FakeDevice*> by_fd;
  internal::LibcOps libc = {
      &::open,
      &::ioctl,
      &::mmap, &::close, &::access};
};

Registry& Reg() {
  static Registry* registry = new Registry;  // never destroyed: used until exit
  return *registry;
}

}  // namespace

FakeDevice::~FakeDevice() = default;

void* FakeDevice::Mmap(void*, size_t, int, int, int, off_t) {
  errno = ENODEV;
  return MAP_FAILED;
}

// This goes to the libc table and not to dev::Close, which has already removed the descriptor's
// record by the time it calls here.
int FakeDevice::Close(int fd) { return Reg().libc.close(fd); }

bool FakeDevice::Present() { return true; }

void RegisterFakeDevice(const char* path, FakeDevice* device) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mu);
  // Unregistering affects only later path lookups. Descriptors already open still lead to the
  // device, and the registry holds plain pointers it never deletes, so the device must outlive
  // them.
  if (device == nullptr) {
    r.by_path.erase(path);
  } else {
    r.by_path[path] = device;
  }
}

FakeDevice* FakeDeviceForFd(int fd) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.by_fd.find(fd);
  return it == r.by_fd.end() ? nullptr : it->second;
}

FakeDevice* FakeDeviceForPath(const char* path) {
  if (path == nullptr) return nullptr;
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.by_path.find(path);
  return it == r.by_path.end() ? nullptr : it->second;
}

namespace internal {

void SetLibcOps(const LibcOps& ops) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mu);
  r.libc = ops;
}

void AdoptFd(int fd, FakeDevice* device) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mu);
  r.by_fd[fd] = device;
}

}  // namespace internal

namespace dev {

int Open(const char* path, int flags, mode_t mode) {
  if (FakeDevice* fake = FakeDeviceForPath(path)) {
    if (!fake->Present()) {
      errno = ENOENT;
      return -1;
    }
    int fd = fake->Open(flags);
    // Only a successful open is recorded; a negative result goes back to the caller with whatever
    // errno the fake left.
    if (fd >= 0) internal::AdoptFd(fd, fake);
    return fd;
  }
  return Reg().libc.open(path, flags, mode);
}

int Ioctl(int fd, unsigned long request, void* arg) {
  if (FakeDevice* fake = FakeDeviceForFd(fd)) return fake->Ioctl(fd, request, arg);
  return Reg().libc.ioctl(fd, request, arg);
}

void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  if (FakeDevice* fake = FakeDeviceForFd(fd)) {
    return fake->Mmap(addr, length, prot, flags, fd, offset);
  }
  return Reg().libc.mmap(addr, length, prot, flags, fd, offset);
}

// No descriptor is passed here, so there is nothing to find a fake by: a mapping returned by a
// fake's Mmap is also released with the real munmap.
int Munmap(void* addr, size_t length) { return ::munmap(addr, length); }

int Close(int fd) {
  FakeDevice* fake = nullptr;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.by_fd.find(fd);
    if (it != r.by_fd.end()) {
      fake = it->second;
      // The record goes before the descriptor is closed. Once closed, its number can be reused by
      // another thread's Open, and erasing afterwards could remove that new record.
      r.by_fd.erase(it);
    }
  }
  if (fake != nullptr) return fake->Close(fd);
  return Reg().libc.close(fd);
}

int Access(const char* path, int mode) {
  if (FakeDevice* fake = FakeDeviceForPath(path)) {
    // For a fake, presence alone decides; mode is not consulted.
    if (fake->Present()) return 0;
    errno = ENOENT;
    return -1;
  }
  return Reg().libc.access(path, mode);
}

}  // namespace dev
}  // namespace platform

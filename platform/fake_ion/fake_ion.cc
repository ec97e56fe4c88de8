#include "platform/fake_ion/fake_ion.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace fake_ion {

int FakeIon::Open(int /*flags*/) {
  int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> lock(mu_);
  clients_[fd] = Client();
  return fd;
}

int FakeIon::Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> lock(mu_);
  auto client = clients_.find(fd);
  if (client == clients_.end()) {
    errno = EBADF;
    return -1;
  }
  if (request != kIocImport && request != kIocMap) {
    errno = ENOTTY;
    return -1;
  }
  auto failure = failures_.find(request);
  if (failure != failures_.end()) {
    errno = failure->second;
    return -1;
  }
  if (arg == nullptr) {
    errno = EFAULT;
    return -1;
  }
  IonFdData* data = static_cast<IonFdData*>(arg);
  if (request == kIocImport) {
    int copy = fcntl(data->fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return -1;  // errno from fcntl: EBADF for a bad descriptor
    int32_t handle = client->second.next_handle++;
    client->second.buffers[handle] = copy;
    data->handle = handle;
    return 0;
  }
  auto buffer = client->second.buffers.find(data->handle);
  if (buffer == client->second.buffers.end()) {
    errno = EINVAL;
    return -1;
  }
  if (invalid_map_fd_) {
    data->fd = -1;
    return 0;
  }
  int out =
      unmappable_map_fd_ ? eventfd(0, EFD_CLOEXEC) : fcntl(buffer->second, F_DUPFD_CLOEXEC, 0);
  if (out < 0) return -1;
  data->fd = out;
  return 0;
}

int FakeIon::Close(int fd) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto client = clients_.find(fd);
    if (client != clients_.end()) {
      for (auto& [handle, copy] : client->second.buffers) FakeDevice::Close(copy);
      clients_.erase(client);
    }
  }
  return FakeDevice::Close(fd);
}

void FakeIon::SetFailure(unsigned long request, int error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (error == 0) {
    failures_.erase(request);
  } else {
    failures_[request] = error;
  }
}

void FakeIon::SetMapReturnsInvalidFd(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  invalid_map_fd_ = on;
}

void FakeIon::SetMapReturnsUnmappableFd(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  unmappable_map_fd_ = on;
}

void FakeIon::ResetFailures() {
  std::lock_guard<std::mutex> lock(mu_);
  failures_.clear();
  invalid_map_fd_ = false;
  unmappable_map_fd_ = false;
}

int FakeIon::live_handles() {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (auto& [fd, client] : clients_) n += static_cast<int>(client.buffers.size());
  return n;
}

FakeIon& Instance() {
  static FakeIon* ion = new FakeIon;  // never destroyed: registered until exit
  return *ion;
}

}  // namespace fake_ion

extern "C" void CalyraRegisterFakeDriver() {
  platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
}

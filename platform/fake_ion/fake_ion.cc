/*
 * Emulates ION requests with memfd buffers and a table of clients keyed by the descriptor that
 * Open returned. Ioctl filters a request in a fixed order (record, client lookup, injected
 * failure, interface generation, null argument) and passes it to the legacy or the modern handler
 * with mu_ held, so those handlers must not lock again. Legacy buffers live in the client's handle
 * map until they are freed or the client closes; modern ones belong to the caller from the start.
 * The setters change later answers under the same mutex.
 */
#include "platform/fake_ion/fake_ion.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fake_ion {

int FakeIon::Open(int /*flags*/) {
  int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> lock(mu_);
  clients_[fd] = Client();
  return fd;
}

namespace {

// A fresh shareable buffer of `length` bytes, or -1 with errno set.
int NewBuffer(uint64_t length) {
  int fd = memfd_create("ion-buffer", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// 4 GiB, a length that is itself still accepted; a memfd uses memory only for pages that are
// touched, so a large length alone costs little.
constexpr uint64_t kMaxBufferBytes = uint64_t{1} << 32;

bool CaptureFromEnvironment() {
  const char* e = getenv("ANDROID_LOG_CAPTURE");
  return e != nullptr && strcmp(e, "1") == 0;
}

// Appends `value` to a bounded record, dropping the oldest.
template <typename T>
void Keep(std::deque<T>* record, T value) {
  record->push_back(value);
  if (record->size() > FakeIon::kMaxRecords) record->pop_front();
}

}  // namespace

FakeIon::FakeIon() : recording_(CaptureFromEnvironment()) {}

int FakeIon::Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> lock(mu_);
  if (recording_) Keep(&requests_, request);
  auto client = clients_.find(fd);
  if (client == clients_.end()) {
    errno = EBADF;
    return -1;
  }
  // Injected failures win over the generation and null checks: a legacy request set to fail with
  // ENOMEM does so in modern mode too, instead of giving ENOTTY.
  auto failure = failures_.find(request);
  if (failure != failures_.end()) {
    errno = failure->second;
    return -1;
  }
  const bool legacy_request = request == kIocImport || request == kIocMap ||
                              request == kIocAllocLegacy || request == kIocFree ||
                              request == kIocShare || request == kIocCustom;
  const bool modern_request = request == kIocAllocModern || request == kIocHeapQuery;
  if ((legacy_request && modern_) || (modern_request && !modern_) ||
      (!legacy_request && !modern_request)) {
    errno = ENOTTY;
    return -1;
  }
  if (arg == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return modern_ ? ModernIoctl(request, arg) : LegacyIoctl(&client->second, request, arg);
}

int FakeIon::ModernIoctl(unsigned long request, void* arg) {
  uint8_t* r = static_cast<uint8_t*>(arg);
  if (request == kIocAllocModern) {
    uint64_t length;
    memcpy(&length, r, 8);
    if (length == 0 || length > kMaxBufferBytes) {
      errno = EINVAL;
      return -1;
    }
    int fd = NewBuffer(length);
    if (fd < 0) return -1;
    uint32_t out = static_cast<uint32_t>(fd);
    memcpy(r + 16, &out, 4);
    return 0;
  }
  // Heap query: the count, and up to that many descriptions when an array is given.
  static const struct {
    const char* name;
    uint32_t type, id;
  } kHeaps[kNumHeaps] = {{"system", 0, 25}, {"carveout", 2, 8}};
  uint32_t count;
  uint64_t address;
  memcpy(&count, r, 4);
  memcpy(&address, r + 8, 8);
  if (address == 0) {
    count = kNumHeaps;
  } else {
    uint8_t* heaps = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    // A count of 5 is cut to 2, and a count of 1 fills one entry; the number filled goes back to
    // the caller.
    count = count < kNumHeaps ? count : kNumHeaps;
    for (uint32_t i = 0; i < count; ++i) {
      // Entries are 52 bytes apart, so the second starts at byte 52. At most 31 bytes of the name
      // are copied, and the zero fill ends it with a NUL.
      uint8_t* h = heaps + 52 * i;
      memset(h, 0, 52);
      strncpy(reinterpret_cast<char*>(h), kHeaps[i].name, 31);
      memcpy(h + 32, &kHeaps[i].type, 4);
      memcpy(h + 36, &kHeaps[i].id, 4);
    }
  }
  memcpy(r, &count, 4);
  return 0;
}

int FakeIon::LegacyIoctl(Client* client, unsigned long request, void* arg) {
  if (request == kIocAllocLegacy) {
    uint8_t* r = static_cast<uint8_t*>(arg);
    uint64_t length;
    memcpy(&length, r, 8);
    if (length == 0 || length > kMaxBufferBytes) {
      errno = EINVAL;
      return -1;
    }
    int fd = NewBuffer(length);
    if (fd < 0) return -1;
    // Numbers start at 1 for each client and are not reused after a free, so a stale handle is not
    // found instead of naming a newer buffer.
    int32_t handle = client->next_handle++;
    client->buffers[handle] = fd;
    memcpy(r + 24, &handle, 4);
    return 0;
  }
  if (request == kIocFree) {
    int32_t handle;
    memcpy(&handle, arg, 4);
    auto buffer = client->buffers.find(handle);
    if (buffer == client->buffers.end()) {
      errno = EINVAL;
      return -1;
    }
    // This has to be the base class's Close: FakeIon::Close would lock mu_, which Ioctl already
    // holds.
    FakeDevice::Close(buffer->second);
    client->buffers.erase(buffer);
    return 0;
  }
  if (request == kIocCustom) {
    uint8_t* r = static_cast<uint8_t*>(arg);
    uint32_t command;
    uint64_t address;
    memcpy(&command, r, 4);
    memcpy(&address, r + 8, 8);
    if (command != kCustomCacheSync || address == 0) {
      errno = EINVAL;
      return -1;
    }
    uint64_t word;
    memcpy(&word, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), 8);
    if (recording_) Keep(&custom_words_, word);
    // Only the low 32 bits name the handle: the word 0x100000003 checks handle 3.
    if (client->buffers.count(static_cast<int32_t>(word & 0xffffffffu)) == 0) {
      errno = EINVAL;
      return -1;
    }
    return 0;
  }
  IonFdData* data = static_cast<IonFdData*>(arg);
  if (request == kIocImport) {
    // The duplicate keeps the buffer alive after the caller closes its own descriptor. Importing
    // the same buffer twice gives two handles, each to be freed.
    int copy = fcntl(data->fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return -1;  // errno from fcntl: EBADF for a bad descriptor
    int32_t handle = client->next_handle++;
    client->buffers[handle] = copy;
    data->handle = handle;
    return 0;
  }
  // Map and share hand out a duplicate of the handle's buffer.
  auto buffer = client->buffers.find(data->handle);
  if (buffer == client->buffers.end()) {
    errno = EINVAL;
    return -1;
  }
  // Tested after the handle lookup, so an unknown handle still gets EINVAL. It affects share as
  // well as map.
  if (invalid_map_fd_) {
    data->fd = -1;
    return 0;
  }
  // An eventfd is a valid descriptor that mmap rejects, so the caller's failure comes one step
  // after the map request. Share requests still get a real duplicate.
  int out = unmappable_map_fd_ && request == kIocMap ? eventfd(0, EFD_CLOEXEC)
                                                     : fcntl(buffer->second, F_DUPFD_CLOEXEC, 0);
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
      // The entry goes before the descriptor is closed: once the number is free, a concurrent Open
      // may get it again, and erasing afterwards would drop the new client.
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

// Handles made in legacy mode survive the switch; a free request for them fails while the fake is
// modern, but closing the client releases them.
void FakeIon::SetModern(bool modern) {
  std::lock_guard<std::mutex> lock(mu_);
  modern_ = modern;
}

std::vector<unsigned long> FakeIon::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<unsigned long>(requests_.begin(), requests_.end());
}

std::vector<uint64_t> FakeIon::custom_words() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<uint64_t>(custom_words_.begin(), custom_words_.end());
}

void FakeIon::ClearRecords() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  custom_words_.clear();
  recording_ = true;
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

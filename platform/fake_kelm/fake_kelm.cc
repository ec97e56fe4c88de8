/*
 * Plays a device whose state is common to all its descriptors: Open counts an eventfd, and Ioctl
 * ignores which one it was called on. A client takes a duplicate of the update buffer, fills it,
 * then posts records that point into it; the post copies the images out and moves the state on.
 * Ioctl takes mu_ and applies injected failures before HandleLocked runs, and the functions ending
 * in Locked rely on that lock.
 */
#include "platform/fake_kelm/fake_kelm.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fake_kelm {

FakeKelm::~FakeKelm() {
  if (buffer_fd_ >= 0) FakeDevice::Close(buffer_fd_);
}

int FakeKelm::Open(int /*flags*/) {
  int fd = eventfd(0, EFD_CLOEXEC);
  if (fd >= 0) {
    std::lock_guard<std::mutex> lock(mu_);
    ++opens_;
  }
  return fd;
}

int FakeKelm::Close(int fd) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The descriptor is not checked, so the count holds only if each one from Open is closed here
    // once.
    --opens_;
  }
  return FakeDevice::Close(fd);
}

bool FakeKelm::Present() {
  std::lock_guard<std::mutex> lock(mu_);
  return present_;
}

int FakeKelm::Ioctl(int /*fd*/, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> lock(mu_);
  auto failure = failures_.find(request);
  if (failure != failures_.end()) {
    errno = failure->second;
    return -1;
  }
  if (arg == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return HandleLocked(request, arg);
}

int FakeKelm::BufferLocked() {
  if (buffer_fd_ >= 0) return buffer_fd_;
  int fd = memfd_create("kelm_update_buffer", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (ftruncate(fd, kUpdateBufferSize) != 0) {
    int saved = errno;
    FakeDevice::Close(fd);
    errno = saved;
    return -1;
  }
  // Stored only once it has its full size, so a failed attempt leaves buffer_fd_ at -1 and the
  // next request tries again.
  buffer_fd_ = fd;
  return fd;
}

int FakeKelm::HandleLocked(unsigned long request, void* arg) {
  switch (request) {
    case kIocGetState: {
      // The request's size field says 8 bytes; a 64-bit value keeps the
      // state in the low word on a little-endian machine.
      int64_t value = state_;
      memcpy(arg, &value, sizeof value);
      return 0;
    }
    case kIocGetUpdateBuf: {
      int buffer = BufferLocked();
      if (buffer < 0) return -1;
      int shared = fcntl(buffer, F_DUPFD_CLOEXEC, 0);
      if (shared < 0) return -1;
      int64_t value = shared;
      memcpy(arg, &value, sizeof value);
      return 0;
    }
    case kIocPostUpdateBuf: {
      Post post;
      memcpy(post.records, arg, sizeof post.records);
      int buffer = BufferLocked();
      if (buffer < 0) return -1;
      for (const UpdateRecord& r : post.records) {
        if (r.size == 0) continue;
        // The offset is tested first so that the subtraction cannot wrap. Offset 0x3fff000 leaves
        // 0x1000 bytes: a size of 0x1000 passes, 0x1001 gets EINVAL.
        if (r.slot_type >= kSlots || r.offset > kUpdateBufferSize ||
            r.size > kUpdateBufferSize - r.offset) {
          errno = EINVAL;
          return -1;
        }
        std::string image(r.size, '\0');
        // Duplicates of the buffer share one file position, which a client may have moved; pread
        // takes its own offset and leaves that position alone.
        if (pread(buffer, &image[0], r.size, r.offset) != static_cast<ssize_t>(r.size)) {
          errno = EIO;
          return -1;
        }
        post.images.push_back(std::move(image));
      }
      if (post.images.empty()) {
        errno = EINVAL;
        return -1;
      }
      // Reached only when every record with a size was copied, so a rejected post changes neither
      // posts_ nor state_.
      posts_.push_back(std::move(post));
      state_ = kStateUpdated;
      return 0;
    }
    case kIocGetFwVer: {
      // Short versions are padded with zeros; one of 24 bytes or more fills the field and has no
      // terminator.
      char text[kVersionBytes] = {};
      memcpy(text, version_.data(),
             version_.size() < kVersionBytes ? version_.size() : kVersionBytes);
      memcpy(arg, text, kVersionBytes);
      return 0;
    }
    default:
      errno = ENOTTY;
      return -1;
  }
}

void FakeKelm::SetFailure(unsigned long request, int error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (error == 0) {
    failures_.erase(request);
  } else {
    failures_[request] = error;
  }
}

void FakeKelm::set_present(bool present) {
  std::lock_guard<std::mutex> lock(mu_);
  present_ = present;
}

void FakeKelm::set_state(int32_t state) {
  std::lock_guard<std::mutex> lock(mu_);
  state_ = state;
}

void FakeKelm::set_firmware_version(const std::string& version) {
  std::lock_guard<std::mutex> lock(mu_);
  version_ = version;
}

// opens_ is kept, as descriptors handed out earlier remain open.
void FakeKelm::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  failures_.clear();
  present_ = true;
  state_ = kStateIdle;
  version_ = "kelm-fake-1.0";
  posts_.clear();
  // A new driver starts with a cleared buffer.
  if (buffer_fd_ >= 0) {
    // Duplicates handed out before still refer to the old memfd, so what is written through them
    // no longer reaches a post.
    FakeDevice::Close(buffer_fd_);
    buffer_fd_ = -1;
  }
}

std::vector<Post> FakeKelm::posts() {
  std::lock_guard<std::mutex> lock(mu_);
  return posts_;
}

int FakeKelm::open_descriptors() {
  std::lock_guard<std::mutex> lock(mu_);
  return opens_;
}

FakeKelm& Instance() {
  static FakeKelm* kelm = new FakeKelm;  // never destroyed: registered until exit
  return *kelm;
}

}  // namespace fake_kelm

extern "C" void CalyraRegisterFakeDriver() {
  platform::RegisterFakeDevice(fake_kelm::kPath, &fake_kelm::Instance());
}

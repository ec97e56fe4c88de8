/*
 * Maps the driver's shared update buffer, copies firmware images into it back to back and posts a
 * table describing them. The calls go in order: PrepareUpdateBuffer once, WriteAssetToBuffer for
 * each image, then UpdateFirmware. They share the mapping, the next free offset and the record
 * table, and the destructor releases the mapping and the descriptors however far the sequence
 * came. The small wrappers turn failed system calls into negative errno values, which pass up to
 * the caller.
 */
#include "jni/firmware_loader/kelm_loader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>

#include "platform/android/log.h"
#include "platform/device/device.h"

namespace mosaro {
namespace {

#define KELM_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kLogTag, __VA_ARGS__)
#define KELM_LOGI(...) __android_log_print(ANDROID_LOG_INFO, kLogTag, __VA_ARGS__)

const char* Outcome(int32_t result) { return result < 0 ? "failure" : "success"; }

// Returns the descriptor or -errno.
int32_t WrappedOpen(const char* path, int flags) {
  int fd = platform::dev::Open(path, flags);
  if (fd < 0) {
    // Copied at once, since logging may change errno.
    int error = errno;
    KELM_LOGE("Failed to open %s (%d)", path, error);
    return -error;
  }
  return fd;
}

// Resetting to the marker makes a second close harmless. Negative values are skipped, including
// the -errno that a failed open leaves in a member.
void WrappedClose(int32_t* fd) {
  if (*fd >= 0 && platform::dev::Close(*fd) != 0) {
    KELM_LOGE("Failed to close file descriptor %d (%d)", *fd, -errno);
  }
  *fd = kInvalidFileDescriptor;
}

int32_t WrappedIoctl(int32_t fd, unsigned long request, void* arg) {
  if (arg == nullptr) return -EINVAL;
  int result = platform::dev::Ioctl(fd, request, arg);
  if (result < 0) {
    int error = errno;
    KELM_LOGE("Failed ioctl %d (%d)", static_cast<int>(request), error);
    return -error;
  }
  return result;
}

}  // namespace

// The markers and the null buffer let the destructor run correctly even if nothing was prepared.
// The records start as zeros, and unused ones are posted that way.
KelmLoader::KelmLoader()
    : buffer_(nullptr),
      buffer_offset_(0),
      configs_(),
      config_index_(0),
      ion_fd_(kInvalidFileDescriptor),
      map_fd_(kInvalidFileDescriptor),
      kelm_fd_(kInvalidFileDescriptor) {}

KelmLoader::~KelmLoader() {
  if (buffer_ != nullptr) {
    if (platform::dev::Munmap(buffer_, kUpdateBufferSize) != 0) {
      KELM_LOGE("munmap failed: %d", errno);
    }
    buffer_ = nullptr;
  }
  WrappedClose(&map_fd_);
  WrappedClose(&ion_fd_);
  WrappedClose(&kelm_fd_);
}

// *shared_fd is written only on success, so the caller's marker survives a failure.
int32_t KelmLoader::GetSharedIonBufferFd(int32_t kelm_fd, int32_t* shared_fd) {
  if (shared_fd == nullptr) return -EINVAL;
  // The request's encoded size is 8 bytes: give the driver all of them, so
  // that a driver honouring the size cannot write past the int32.
  union {
    int32_t fd;
    uint64_t raw;
  } arg = {};
  arg.raw = 0;
  int32_t result = WrappedIoctl(kelm_fd, KELM_SM_IOC_GET_UPDATE_BUF, &arg);
  if (result >= 0) *shared_fd = arg.fd;
  return result;
}

int32_t KelmLoader::ImportSharedIonBufferFd(int32_t ion_fd, int32_t shared_fd, int32_t* handle) {
  if (handle == nullptr) return -EINVAL;
  ion_fd_data data = {0, shared_fd};
  int32_t result = WrappedIoctl(ion_fd, ION_IOC_IMPORT, &data);
  if (result >= 0) *handle = data.handle;
  return result;
}

// The handle goes in and the driver fills in fd. A successful call with a negative fd is still an
// error, while 0 is a valid descriptor.
int32_t KelmLoader::GetIonMappingFd(int32_t ion_fd, const int32_t& handle) {
  ion_fd_data data = {handle, 0};
  int32_t result = WrappedIoctl(ion_fd, ION_IOC_MAP, &data);
  if (result < 0) return result;
  if (data.fd < 0) {
    KELM_LOGE("ION map returned an invalid file descriptor (%d)", data.fd);
    return -EINVAL;
  }
  return data.fd;
}

int32_t KelmLoader::MapIonBuffer(int32_t map_fd, size_t length, uint8_t** buffer) {
  if (buffer == nullptr) return -EINVAL;
  // MAP_SHARED makes the copied images reach the buffer itself; a private mapping would keep them
  // in this process. *buffer is set only on success, so the destructor never unmaps a failed
  // mapping.
  void* p = platform::dev::Mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, map_fd, 0);
  if (p == MAP_FAILED) {
    int error = errno;
    KELM_LOGE("mmap failed (%d)", error);
    return -error;
  }
  *buffer = static_cast<uint8_t*>(p);
  return 0;
}

// Goes from the driver's shared descriptor to an ION handle, then to a mappable descriptor, then
// to memory. An early return leaves what was opened in the members for the destructor. Call it
// once per object: a second call would overwrite those members without releasing them.
int32_t KelmLoader::PrepareUpdateBuffer() {
  kelm_fd_ = WrappedOpen(kKelmDeviceFile, O_RDONLY);
  if (kelm_fd_ < 0) return kelm_fd_;
  ion_fd_ = WrappedOpen(kIonDeviceFile, O_RDONLY | O_CLOEXEC);
  if (ion_fd_ < 0) return ion_fd_;

  int32_t shared_fd = kInvalidFileDescriptor;
  int32_t result = GetSharedIonBufferFd(kelm_fd_, &shared_fd);
  KELM_LOGI("get ION FD: %s", Outcome(result));
  if (result < 0) return result;

  int32_t handle = 0;
  result = ImportSharedIonBufferFd(ion_fd_, shared_fd, &handle);
  // The import holds its own reference to the buffer; the shared descriptor
  // was ours to close (otherwise every update leaks one descriptor).
  WrappedClose(&shared_fd);
  KELM_LOGI("get ION handle: %s", Outcome(result));
  if (result < 0) return result;

  result = GetIonMappingFd(ion_fd_, handle);
  KELM_LOGI("get ION mapping FD: %s", Outcome(result));
  if (result < 0) return result;
  map_fd_ = result;

  result = MapIonBuffer(map_fd_, kUpdateBufferSize, &buffer_);
  KELM_LOGI("memmory map ION fd: %s", Outcome(result));
  return result;
}

// Offset, index and record change only after a complete copy, so a failed asset takes up no slot.
// Images of 0x300000 and 0x100000 bytes are recorded at offsets 0 and 0x300000, and the next would
// start at 0x400000.
int32_t KelmLoader::WriteAssetToBuffer(AAsset* asset, kelm_fw_slot slot) {
  if (asset == nullptr) {
    KELM_LOGE("Null asset");
    return -EINVAL;
  }
  if (config_index_ >= MAX_NR_KELM_FW_SLOTS) {
    KELM_LOGE("All slots already in use");
    return -EINVAL;
  }
  if (static_cast<uint32_t>(slot) >= MAX_NR_KELM_FW_SLOTS) {
    KELM_LOGE("Invalid slot type: %d", static_cast<int>(slot));
    return -EINVAL;
  }
  if (buffer_ == nullptr) return -EINVAL;  // not prepared: nowhere to copy to

  off64_t length64 = AAsset_getLength64(asset);
  // A negative length becomes 0 just for the log; the test below still refuses it. An asset that
  // fills the buffer exactly is accepted.
  uint64_t length = length64 < 0 ? 0 : static_cast<uint64_t>(length64);
  KELM_LOGI("asset size: %lu, current offset: %lu", static_cast<unsigned long>(length),
            static_cast<unsigned long>(buffer_offset_));
  // In 64 bits, so that a huge asset cannot wrap the sum on a 32-bit build.
  if (length64 < 0 || length + buffer_offset_ > kUpdateBufferSize) {
    KELM_LOGE(
        "The asset is too large to fit in the update buffer! asset size: %lu, buffer offset: %lu",
        static_cast<unsigned long>(length), static_cast<unsigned long>(buffer_offset_));
    return -EFBIG;
  }

  // A stream may hand out its bytes in pieces: read until the length is
  // reached, and fail only when the stream ends (or fails) before that.
  size_t total = 0;
  while (total < length) {
    // Asking for length - total keeps each piece within the checked range: for 10 bytes, a first
    // read of 6 leaves 4 to ask for. An empty asset skips the loop and is recorded with size 0.
    int n = AAsset_read(asset, buffer_ + buffer_offset_ + total, length - total);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  KELM_LOGI("Total bytes read: %lu", static_cast<unsigned long>(total));
  if (total < length) {
    KELM_LOGE("Data transfer failed");
    return -EIO;
  }

  kelm_update_config& config = configs_.config[config_index_];
  config.slot_type = slot;
  config.offset = buffer_offset_;
  config.size = length;
  ++config_index_;
  buffer_offset_ += length;
  return 0;
}

// Posts the whole table of four records, however many are filled, on the descriptor opened during
// preparation. Any driver result other than 0, even a positive one, comes back as -1 and not as an
// errno value.
int32_t KelmLoader::UpdateFirmware() {
  if (config_index_ == 0) {
    KELM_LOGE("No assets have been written to the update buffer");
    return -EINVAL;
  }
  for (int i = 0; i < MAX_NR_KELM_FW_SLOTS; ++i) {
    const kelm_update_config& c = configs_.config[i];
    KELM_LOGI("slot %d, slot_type: %d, offset: %lu, size: %lu ", i, static_cast<int>(c.slot_type),
              static_cast<unsigned long>(c.offset), static_cast<unsigned long>(c.size));
  }
  // Not through WrappedIoctl: a refused post is reported by the caller.
  return platform::dev::Ioctl(kelm_fd_, KELM_SM_IOC_POST_UPDATE_BUF, &configs_) == 0 ? 0 : -1;
}

}  // namespace mosaro

/*
 * Wraps the ioctls of the ION device node and hides which of two driver interfaces is present, by
 * probing once and branching on the stored answer. ion_ioctl turns a failed call into -errno, and
 * the wrappers built on it pass that value up. Legacy-only calls return -EINVAL on the modern
 * interface before issuing their own request. ion_alloc_fd works on both, either getting a
 * descriptor directly or going through allocate, share and free. The only shared state is the
 * process-wide generation number.
 */
#include "hardware/lib/ion/ion.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <atomic>

#include "base/logging.h"
#include "platform/device/device.h"

namespace {

// The two allocation requests share a command number and differ in the encoded argument size, 0x20
// against 0x18, which must stay equal to the 32 and 24 bytes asserted below.
constexpr unsigned long ION_IOC_ALLOC_LEGACY = 0xC0204900;
constexpr unsigned long ION_IOC_ALLOC_MODERN = 0xC0184900;
constexpr unsigned long ION_IOC_FREE = 0xC0044901;
constexpr unsigned long ION_IOC_SHARE = 0xC0084904;
constexpr unsigned long ION_IOC_IMPORT = 0xC0084905;
constexpr unsigned long ION_IOC_CUSTOM = 0xC0104906;
constexpr unsigned long ION_IOC_HEAP_QUERY = 0xC0184908;
constexpr unsigned int kCacheSyncCommand = 0x40084505;

struct LegacyAllocation {
  uint64_t len;
  uint64_t align;
  uint32_t heap_id_mask;
  uint32_t flags;
  int32_t handle;
  uint32_t padding;
};
static_assert(sizeof(LegacyAllocation) == 32, "legacy allocation record");

struct ModernAllocation {
  uint64_t len;
  uint32_t heap_id_mask;
  uint32_t flags;
  uint32_t fd;
  uint32_t unused;
};
static_assert(sizeof(ModernAllocation) == 24, "modern allocation record");

struct HandleData {
  int32_t handle;
};

struct FdData {
  int32_t handle;
  int32_t fd;
};
static_assert(sizeof(FdData) == 8, "handle-and-descriptor record");

struct CustomData {
  uint32_t cmd;
  uint32_t padding;
  uint64_t arg;
};
static_assert(sizeof(CustomData) == 16, "custom record");

struct HeapQuery {
  uint32_t cnt;
  uint32_t reserved0;
  uint64_t heaps;
  uint32_t reserved1;
  uint32_t reserved2;
};
static_assert(sizeof(HeapQuery) == 24, "heap query record");

// 0 unknown, 1 modern, 2 legacy.
std::atomic<int> interface_generation{0};

}  // namespace

namespace ion_internal {
void ResetInterfaceGeneration() { interface_generation.store(0); }
}  // namespace ion_internal

int ion_ioctl(int fd, unsigned long request, void* arg) {
  const int ret = platform::dev::Ioctl(fd, request, arg);
  return ret < 0 ? -errno : ret;
}

// Only -ENOTTY selects modern; any other result of the probe, success included, selects legacy and
// is kept. Threads arriving together may each probe before the first store.
bool ion_is_legacy(int fd) {
  int generation = interface_generation.load();
  if (generation == 0) {
    HandleData data = {0};
    generation = ion_ioctl(fd, ION_IOC_FREE, &data) == -ENOTTY ? 1 : 2;
    interface_generation.store(generation);
  }
  return generation == 2;
}

int ion_open() {
  const int fd = platform::dev::Open("/dev/ion", O_RDONLY | O_CLOEXEC);
  if (fd < 0) LOG(ERROR) << "open /dev/ion failed; error = " << -errno;
  return fd;
}

int ion_close(int fd) {
  const int ret = platform::dev::Close(fd);
  return ret < 0 ? -errno : ret;
}

int ion_alloc(int fd, size_t len, size_t align, unsigned int heap_mask, unsigned int flags,
              ion_user_handle_t* handle) {
  if (handle == nullptr || !ion_is_legacy(fd)) return -EINVAL;
  LegacyAllocation data = {len, align, heap_mask, flags, 0, 0};
  const int ret = ion_ioctl(fd, ION_IOC_ALLOC_LEGACY, &data);
  if (ret < 0) {
    LOG(ERROR) << "ion alloc ioctl failed; ret: " << ret;
    return ret;
  }
  *handle = data.handle;
  return ret;
}

// Issued on either generation: a modern driver answers -ENOTTY, the very reply the probe looks
// for.
int ion_free(int fd, ion_user_handle_t handle) {
  HandleData data = {handle};
  const int ret = ion_ioctl(fd, ION_IOC_FREE, &data);
  if (ret < 0) LOG(ERROR) << "ion free ioctl failed; ret: " << ret;
  return ret;
}

int ion_share(int fd, ion_user_handle_t handle, int* share_fd) {
  if (share_fd == nullptr || !ion_is_legacy(fd)) return -EINVAL;
  FdData data = {handle, 0};
  const int ret = ion_ioctl(fd, ION_IOC_SHARE, &data);
  if (ret < 0) {
    LOG(ERROR) << "ion share ioctl failed; ret: " << ret;
    return ret;
  }
  // A successful ioctl can still carry a negative descriptor, which is turned into -EINVAL; 0
  // counts as valid.
  if (data.fd < 0) {
    LOG(ERROR) << "share ioctl returned negative fd";
    return -EINVAL;
  }
  *share_fd = data.fd;
  return ret;
}

// The legacy branch leaves a null handle_fd to ion_share, which returns -EINVAL after the
// allocation, and the handle is still freed. The result is that of the share, not of the free. The
// modern record has no alignment field, so align has no effect there.
int ion_alloc_fd(int fd, size_t len, size_t align, unsigned int heap_mask, unsigned int flags,
                 int* handle_fd) {
  if (ion_is_legacy(fd)) {
    ion_user_handle_t handle;
    int ret = ion_alloc(fd, len, align, heap_mask, flags, &handle);
    if (ret < 0) {
      LOG(ERROR) << "ion alloc(fd) ioctl failed; ret: " << ret;
      return ret;
    }
    ret = ion_share(fd, handle, handle_fd);
    if (ret < 0) LOG(ERROR) << "ion share(fd) ioctl failed; ret: " << ret;
    // The shared descriptor, when there is one, keeps the buffer alive.
    ion_free(fd, handle);
    return ret;
  }
  if (handle_fd == nullptr) return -EINVAL;
  ModernAllocation data = {len, heap_mask, flags, 0, 0};
  const int ret = ion_ioctl(fd, ION_IOC_ALLOC_MODERN, &data);
  if (ret < 0) {
    LOG(ERROR) << "ion alloc(fd) ioctl failed; ret: " << ret;
    return ret;
  }
  *handle_fd = static_cast<int>(data.fd);
  return ret;
}

int ion_import(int fd, int share_fd, ion_user_handle_t* handle) {
  if (handle == nullptr || !ion_is_legacy(fd)) return -EINVAL;
  FdData data = {0, share_fd};
  const int ret = ion_ioctl(fd, ION_IOC_IMPORT, &data);
  if (ret < 0) {
    LOG(ERROR) << "ion import ioctl failed; ret: " << ret;
    return ret;
  }
  *handle = data.handle;
  return ret;
}

// A zero heaps address asks for the count alone; ion_query_get_heaps then fetches the entries.
// Neither checks the generation, so a driver without the query reports its own error.
int ion_query_heap_cnt(int fd, int* cnt) {
  if (cnt == nullptr) return -EINVAL;
  HeapQuery query = {};
  const int ret = ion_ioctl(fd, ION_IOC_HEAP_QUERY, &query);
  if (ret < 0) return ret;
  *cnt = static_cast<int>(query.cnt);
  return ret;
}

// The sign of cnt is tested before the cast, since -1 would become 4294967295. The buffer must
// have room for cnt entries of ion_heap_data.
int ion_query_get_heaps(int fd, int cnt, void* buffers) {
  if (cnt < 0 || buffers == nullptr) return -EINVAL;
  HeapQuery query = {};
  query.cnt = static_cast<uint32_t>(cnt);
  query.heaps = reinterpret_cast<uintptr_t>(buffers);
  return ion_ioctl(fd, ION_IOC_HEAP_QUERY, &query);
}

int ion_custom(int fd, unsigned int cmd, unsigned long arg) {
  if (!ion_is_legacy(fd)) return -EINVAL;
  CustomData data = {cmd, 0, arg};
  const int ret = ion_ioctl(fd, ION_IOC_CUSTOM, &data);
  if (ret < 0) LOG(ERROR) << "ion custom ioctl failed; ret: " << ret;
  return ret;
}

// The unsigned cast keeps the high half zero: handle -1 becomes 0x00000000FFFFFFFF instead of
// being sign-extended. The word is a local whose address is passed on, so it must outlive the
// ioctl, as it does here.
int ion_custom_fd_command(int fd, ion_user_handle_t handle) {
  // Low 32 bits: the handle; high 32 bits: 0.
  uint64_t word = static_cast<uint32_t>(handle);
  return ion_custom(fd, kCacheSyncCommand, reinterpret_cast<uintptr_t>(&word));
}

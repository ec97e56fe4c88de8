/*
 * Allocates ION memory, maps it into the process and keeps a process-wide count of the bytes held.
 * Allocation turns a mask of heap types into the heap ids the kernel expects and yields a
 * descriptor, through which mapping, sharing and closing then go. On the legacy interface the
 * descriptor is also imported as a handle, which cache syncs use. A buffer must be allocated or
 * bound to a descriptor before it is mapped, and the destructor gives back whatever is still held.
 */
#include "host_sw/api/device_buffer_ion.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "base/logging.h"
#include "hardware/lib/ion/ion.h"
#include "hardware/profiler/profiler.h"
#include "platform/device/device.h"

namespace osk_internal {
namespace {

constexpr int kNumHeapIds = 32;
// Heap id -> heap type, -1 where the kernel reported no heap.
int32_t g_heap_type_by_id[kNumHeapIds];
// Guards the one filling of the table above, which all buffers then read without a lock.
std::once_flag g_heap_query_once;

// The check in MapWithProtection names the division it asks for.
bool divide_no_rounding(int64_t a, int64_t b) {
  // Offset 8192 with 4096-byte pages passes; offset 100 dies here. The return value only lets the
  // call stand inside a CHECK condition.
  CHECK_EQ(0, a % b);
  return true;
}

int64_t system_page_size() { return sysconf(_SC_PAGESIZE); }

}  // namespace

std::atomic<uint64_t> DeviceBufferIon::current_allocation_bytes_{0};

// Sets the bit of each heap id whose type is in the mask. Mask 4 asks for type 2; if heaps 5 and 7
// have that type, the result is 0x20 | 0x80 = 0xa0. With no matching heap it is 0.
unsigned int DeviceBufferIon::HeapTypeMaskToIdMask(int heap_type_mask) {
  // Only the modern interface answers the heap query (the legacy one says
  // ENOTTY), and legacy heap masks are type masks already.
  if (ion_is_legacy(ion_fd_)) return static_cast<unsigned int>(heap_type_mask);
  std::call_once(g_heap_query_once, [this] {
    for (int32_t& type : g_heap_type_by_id) type = -1;
    int ion_heap_count = 0;
    CHECK_EQ(0, ion_query_heap_cnt(this->ion_fd_, &ion_heap_count))
        << "heap query for count failed, fd " << ion_fd_;
    std::vector<ion_heap_data> heaps(ion_heap_count > 0 ? ion_heap_count : 0);
    CHECK_EQ(0, ion_query_get_heaps(this->ion_fd_, ion_heap_count, heaps.data()))
        << "heap query failed, fd " << ion_fd_;
    for (const ion_heap_data& heap : heaps) {
      // A larger id would index past the table and has no bit in the 32-bit mask.
      if (heap.heap_id >= kNumHeapIds) {
        LOG(ERROR) << "Skipping ION heap " << heap.name << " with heap id " << heap.heap_id
                   << " (ids of 32 and more do not fit the heap mask)";
        continue;
      }
      g_heap_type_by_id[heap.heap_id] = static_cast<int32_t>(heap.type);
    }
  });
  // Built from the reported heaps themselves: ids need not be 0..count-1.
  unsigned int id_mask = 0;
  for (int id = 0; id < kNumHeapIds; ++id) {
    const int32_t type = g_heap_type_by_id[id];
    // Skips ids without a heap, and types for which the shift below would be undefined.
    if (type < 0 || type >= 32) continue;
    if ((static_cast<unsigned int>(heap_type_mask) >> type) & 1u) id_mask |= 1u << id;
  }
  return id_mask;
}

int DeviceBufferIon::Allocate(uint64_t size_bytes, int flags) {
  return AllocateAligned(size_bytes, 64, 4, flags);
}

int DeviceBufferIon::AllocateAligned(uint64_t size_bytes, uint32_t alignment, int heap_type,
                                     int flags) {
  if (heap_type == 0) heap_type = 4;
  // Flags 2 with heap type 4 become 3 here. The legacy interface keeps 3, so Unlock syncs the
  // cache; the modern one drops bit 1 below and leaves 1.
  if (heap_type != 16) flags |= 1;
  const bool legacy = ion_is_legacy(ion_fd_);
  if (!legacy) {
    LOG(WARNING) << "Userspace cache management is not supported with this ION "
                 << "version, defaulting to ION cache";
    flags &= ~2;
  }
  int fd = -1;
  const int r = ion_alloc_fd(ion_fd_, size_bytes, alignment, HeapTypeMaskToIdMask(heap_type),
                             static_cast<unsigned int>(flags), &fd);
  flags_ = static_cast<uint32_t>(flags);
  // On failure the descriptor stays -1, so the destructor neither closes nor subtracts anything.
  if (r < 0) return r;
  buffer_fd_ = fd;
  size_bytes_ = size_bytes;
  const uint64_t total = AddAllocation(&current_allocation_bytes_, size_bytes);
  hardware::RecordDeviceBufferEvent(profiler::MosaroTimeslice::BUFFER_ION, total,
                                    static_cast<int64_t>(size_bytes), "ion",
                                    hardware::GetProfilerLogInfo(), false);
  // A failed import does not fail the allocation: the handle stays 0, which the destructor takes
  // as nothing to free.
  if (legacy) {
    ion_user_handle_t handle = 0;
    if (ion_import(ion_fd_, buffer_fd_, &handle) >= 0) ion_handle_ = static_cast<uint32_t>(handle);
  }
  return r;
}

int DeviceBufferIon::Map(uint64_t size_bytes, void** host_address) {
  if (mapped_vaddr_ == nullptr) {
    void* address =
        platform::dev::Mmap(nullptr, size_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, buffer_fd_, 0);
    if (address == MAP_FAILED) return -errno;
    mapped_vaddr_ = address;
  }
  *host_address = mapped_vaddr_;
  return 0;
}

// The address is not kept in mapped_vaddr_, so the destructor will not unmap it; the caller has
// to, through Unmap.
int DeviceBufferIon::MapWithProtection(uint64_t size_bytes, int protection, int mapping_flags,
                                       int64_t offset_bytes, void** host_address) {
  const int prot = protection;
  CHECK_EQ(0, prot & 0x4);
  CHECK((offset_bytes == 0) || divide_no_rounding(offset_bytes, system_page_size()));
  void* address = platform::dev::Mmap(nullptr, size_bytes, protection, mapping_flags, buffer_fd_,
                                      static_cast<off_t>(offset_bytes));
  if (address == MAP_FAILED) return -errno;
  *host_address = address;
  return 0;
}

int DeviceBufferIon::Unmap(uint64_t size_bytes, void** host_address) {
  if (*host_address == nullptr) return 0;
  const int r = platform::dev::Munmap(*host_address, size_bytes);
  // Only the buffer's own mapping is forgotten, so unmapping a further one leaves Map's address in
  // place. Forgetting it stops the destructor from unmapping twice and lets Map map anew.
  if (*host_address == mapped_vaddr_) mapped_vaddr_ = nullptr;
  *host_address = nullptr;
  return r;
}

int DeviceBufferIon::CacheSync() {
  return ion_custom_fd_command(ion_fd_, static_cast<ion_user_handle_t>(ion_handle_));
}

int DeviceBufferIon::Unlock() {
  // Needs both bit 0 (cached) and bit 1 (user-space cache management): flags 3 sync, flags 1 do
  // nothing.
  if (ion_is_legacy(ion_fd_) && (flags_ & 3u) == 3u) return CacheSync();
  return 0;
}

int DeviceBufferIon::FlushAndInvalidateCacheEntries() {
  return ion_is_legacy(ion_fd_) ? CacheSync() : 0;
}

int DeviceBufferIon::GetShareFd(int* fd) {
  *fd = buffer_fd_;
  return 0;
}

// The buffer takes over the descriptor: the destructor closes it unless CloseShareFd did so
// before.
int DeviceBufferIon::BindIonFd(int share_fd) {
  CHECK(buffer_fd_ == -1) << "Device buffer is already bound to an ION buffer";
  CHECK(share_fd >= 0) << "Shared fd is invalid";
  buffer_fd_ = share_fd;
  return 0;
}

int DeviceBufferIon::CloseShareFd(int fd) {
  const int r = platform::dev::Close(fd);
  // The number stays in buffer_fd_ so that the destructor still settles the byte count. The flag
  // prevents a second close, which could hit an unrelated descriptor that reused the number.
  if (fd == buffer_fd_) buffer_fd_closed_ = true;
  return r;
}

DeviceBufferIon::~DeviceBufferIon() {
  if (ion_handle_ != 0) ion_free(ion_fd_, static_cast<ion_user_handle_t>(ion_handle_));
  // A mapping made for the buffer's own copies while the device buffer was
  // never mapped would otherwise stay for the process's life.
  if (mapped_vaddr_ != nullptr) platform::dev::Munmap(mapped_vaddr_, size_bytes_);
  if (buffer_fd_ >= 0) {
    const uint64_t total = SubtractAllocation(&current_allocation_bytes_, size_bytes_);
    hardware::RecordDeviceBufferEvent(profiler::MosaroTimeslice::BUFFER_ION, total,
                                      -static_cast<int64_t>(size_bytes_), "ion",
                                      hardware::GetProfilerLogInfo(), false);
    if (!buffer_fd_closed_) platform::dev::Close(buffer_fd_);
  }
}

}  // namespace osk_internal

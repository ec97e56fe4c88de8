/*
 * Gives a device buffer its memory on the co-processor and moves whole buffers to and from the
 * device. The copy methods obtain the buffer's own address through MapOwn, so the memory must be
 * allocated before any of them runs. On the way to the device, bytes go first into the own memory,
 * which is then handed to the hardware access layer; on the way back the layer is called first and
 * the bytes are copied out afterwards. The heap implementation keeps a process-wide byte count,
 * raised by Account and lowered by the destructor, and reports each change to the profiler.
 */
#include "host_sw/api/device_buffer_memory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "hardware/profiler/profiler.h"
#include "host_sw/api/device_access.h"

namespace osk_internal {

int DeviceBuffer::FlushAndInvalidateCacheEntries() {
  LOG_UNIMPLEMENTED();
  return -1;
}

void CopyBytes(uint64_t size_bytes, const void* src, uint64_t src_offset, void* dest,
               uint64_t dest_offset) {
  CHECK(dest != nullptr);
  CHECK(src != nullptr);
  // Equal base pointers must return before the distance check below, since their distance of 0
  // would fail it for every non-zero size.
  if (dest == src) {
    CHECK_EQ(dest_offset, src_offset) << "Copying different regions within a buffer is not allowed";
    return;
  }
  const int64_t dest_start_address =
      static_cast<int64_t>(reinterpret_cast<uintptr_t>(dest) + dest_offset);
  const int64_t src_start_address =
      static_cast<int64_t>(reinterpret_cast<uintptr_t>(src) + src_offset);
  const int64_t size = static_cast<int64_t>(size_bytes);
  // Ranges of equal length are disjoint when their starts lie at least that length apart. With
  // size 16, starts 0x100 and 0x110 pass (distance 16), while 0x100 and 0x108 stop the process
  // (distance 8). memcpy is undefined on overlapping ranges.
  CHECK_GE(std::abs(dest_start_address - src_start_address), size);
  memcpy(static_cast<char*>(dest) + dest_offset, static_cast<const char*>(src) + src_offset,
         size_bytes);
}

void* QuarnDeviceBuffer::MapOwn() {
  void* own = nullptr;
  const int err = Map(GetSizeBytes(), &own);
  CHECK_EQ(0, err);
  return own;
}

int QuarnDeviceBuffer::CopyToHost(DeviceAccess* device, void* host_address) {
  void* own = MapOwn();
  // The memory is the co-processor's own: the layer's read of an address
  // onto itself moves nothing, but keeps the device's view in step.
  const int r = device->hal()->ReadFromBuffer(0, own, static_cast<int64_t>(GetSizeBytes()), own);
  if (r != 0) {
    LOG(ERROR) << "Failure to read from device buffer via hal->ReadFromBuffer"
               << " command; error: " << r;
    return r;
  }
  // With a null host address both pointers are equal and CopyBytes moves nothing.
  CopyBytes(GetSizeBytes(), own, 0, host_address != nullptr ? host_address : own, 0);
  return 0;
}

int QuarnDeviceBuffer::PrepareCopyFromHost(void* host_address, DeviceAccess* device) {
  void* own = MapOwn();
  // The bytes are taken from the source at once, so it need not outlive the
  // call.
  if (host_address != nullptr && host_address != own) return WriteToDevice(host_address, device);
  // Nothing is sent for null or the own address; WaitCopyFromHost does that later.
  return 0;
}

int QuarnDeviceBuffer::StartCopyFromHost(void* host_address, DeviceAccess* device) {
  return PrepareCopyFromHost(host_address, device);
}

int QuarnDeviceBuffer::WaitCopyFromHost(DeviceAccess* device, absl::Duration /*timeout*/) {
  // The null address sends the own memory as it now stands, whether or not an earlier step already
  // sent it. Bytes written straight through the mapping reach the device this way.
  return WriteToDevice(nullptr, device);
}

int QuarnDeviceBuffer::WriteToDevice(const void* host_address, DeviceAccess* device) {
  void* own = MapOwn();
  CopyBytes(GetSizeBytes(), host_address != nullptr ? host_address : own, 0, own, 0);
  const int r = device->hal()->WriteToBuffer(0, own, static_cast<int64_t>(GetSizeBytes()), own);
  if (r != 0) {
    LOG(ERROR) << "Failure to write to device buffer via hal->WriteToBuffer"
               << " command; error: " << r;
  }
  return r;
}

std::atomic<uint64_t> DeviceBufferMalloc::current_allocation_bytes_{0};

uint64_t AddAllocation(std::atomic<uint64_t>* counter, uint64_t size_bytes) {
  // fetch_add returns the value from before the addition, so adding the size again gives the total
  // of this very step even when other threads count at the same time: 100 plus 24 returns 124.
  return counter->fetch_add(size_bytes) + size_bytes;
}

uint64_t SubtractAllocation(std::atomic<uint64_t>* counter, uint64_t size_bytes) {
  // Named as the count it guards, for the check's text.
  const uint64_t current_allocation_bytes_ = counter->load();
  // The count is unsigned, so taking 16 from 10 would wrap to a huge number instead of going
  // negative.
  CHECK_GE(current_allocation_bytes_, size_bytes);
  return counter->fetch_sub(size_bytes) - size_bytes;
}

void DeviceBufferMalloc::Account(uint64_t size_bytes) {
  size_bytes_ = size_bytes;
  const uint64_t total = AddAllocation(&current_allocation_bytes_, size_bytes);
  hardware::RecordDeviceBufferEvent(profiler::MosaroTimeslice::BUFFER_MALLOC, total,
                                    static_cast<int64_t>(size_bytes), "malloc",
                                    hardware::GetProfilerLogInfo(), false);
}

int DeviceBufferMalloc::Allocate(uint64_t size_bytes, int /*flags*/) {
  void* memory = malloc(size_bytes);
  if (memory == nullptr) return -ENOMEM;
  host_vaddr_ = memory;
  Account(size_bytes);
  return 0;
}

int DeviceBufferMalloc::AllocateAligned(uint64_t size_bytes, uint32_t alignment, int /*heap_type*/,
                                        int /*flags*/) {
  void* memory = nullptr;
  const int err = posix_memalign(&memory, alignment, size_bytes);
  // posix_memalign returns its error instead of setting errno. Its memory is released with plain
  // free, so one destructor serves both ways of allocating.
  if (err != 0) return -err;
  host_vaddr_ = memory;
  Account(size_bytes);
  return 0;
}

DeviceBufferMalloc::~DeviceBufferMalloc() {
  // A buffer that was never allocated added nothing to the count and must take nothing off.
  if (host_vaddr_ == nullptr) return;
  const uint64_t total = SubtractAllocation(&current_allocation_bytes_, size_bytes_);
  hardware::RecordDeviceBufferEvent(profiler::MosaroTimeslice::BUFFER_MALLOC, total,
                                    -static_cast<int64_t>(size_bytes_), "malloc",
                                    hardware::GetProfilerLogInfo(), false);
  free(host_vaddr_);
}

int DeviceBufferMalloc::Map(uint64_t /*size_bytes*/, void** host_address) {
  CHECK(host_vaddr_ != nullptr);
  *host_address = host_vaddr_;
  return 0;
}

int DeviceBufferMalloc::MapWithProtection(uint64_t, int, int, int64_t, void**) {
  LOG_UNIMPLEMENTED();
  return -1;
}

int DeviceBufferMalloc::BindIonFd(int) {
  LOG_UNIMPLEMENTED();
  return -1;
}

}  // namespace osk_internal

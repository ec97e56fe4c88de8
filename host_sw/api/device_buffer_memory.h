// Where a device buffer's memory lives. Every OskDeviceBuffer keeps its
// memory in one osk_internal::DeviceBuffer: heap memory of the co-processor
// (DeviceBufferMalloc), an ION buffer that the IPU and the link can reach
// (DeviceBufferIon, device_buffer_ion.h), or a buffer on the far side of the
// command layer (DeviceBufferRemote, device_buffer_remote.h).
// Implementations are made unallocated by a memory allocator of one type
// (memory_allocator.h). They have no lock of their own: their callers hold
// the device buffer's mutex, except for allocation, size queries and
// destruction.
#ifndef HOST_SW_API_DEVICE_BUFFER_MEMORY_H_
#define HOST_SW_API_DEVICE_BUFFER_MEMORY_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "absl/time/time.h"

class DeviceAccess;

namespace osk_internal {

// The memory of one device buffer. Int results are 0 (or non-negative) on
// success and negative on failure unless a method says otherwise.
class DeviceBuffer {
 public:
  DeviceBuffer() = default;
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;
  virtual ~DeviceBuffer() = default;

  virtual int Allocate(uint64_t size_bytes, int flags) = 0;
  // `alignment` in bytes; `heap_type` a mask of ION heap types (bit n for
  // type n), 0 for the default.
  virtual int AllocateAligned(uint64_t size_bytes, uint32_t alignment, int heap_type,
                              int flags) = 0;
  // 0 until allocated.
  virtual uint64_t GetSizeBytes() const { return size_bytes_; }
  // The host address of the whole buffer, mapped on the first call.
  virtual int Map(uint64_t size_bytes, void** host_address) = 0;
  // A further mapping that the caller owns.
  virtual int MapWithProtection(uint64_t size_bytes, int protection, int mapping_flags,
                                int64_t offset_bytes, void** host_address) = 0;
  // Undoes Map and clears `*host_address`. Default: nothing.
  virtual int Unmap(uint64_t size_bytes, void** host_address) { return 0; }
  virtual int Lock() { return 0; }
  // Where the memory asks for it, cleans the CPU cache.
  virtual int Unlock() { return 0; }
  // Whole-buffer moves between host memory and the device; a null host
  // address means the buffer's own memory.
  virtual int CopyToHost(DeviceAccess* device, void* host_address) = 0;
  virtual int PrepareCopyFromHost(void* host_address, DeviceAccess* device) = 0;
  virtual int StartCopyFromHost(void* host_address, DeviceAccess* device) = 0;
  virtual int WaitCopyFromHost(DeviceAccess* device, absl::Duration timeout) = 0;
  // Default: fatal "Unimplemented code ".
  virtual int FlushAndInvalidateCacheEntries();
  // A descriptor through which the memory can be shared. Default: -1, the
  // memory cannot be shared.
  virtual int GetShareFd(int* fd) { return -1; }
  // Makes an existing ION buffer this buffer's memory.
  virtual int BindIonFd(int fd) = 0;
  // Closes a descriptor handed out by GetShareFd. Default: -1.
  virtual int CloseShareFd(int fd) { return -1; }
  virtual std::string TypeName() const = 0;

 protected:
  uint64_t size_bytes_ = 0;
};

// Memory on the co-processor, moved to and from the device through the
// device's hardware access layer (an initialised device is required).
class QuarnDeviceBuffer : public DeviceBuffer {
 public:
  int CopyToHost(DeviceAccess* device, void* host_address) override;
  int PrepareCopyFromHost(void* host_address, DeviceAccess* device) override;
  int StartCopyFromHost(void* host_address, DeviceAccess* device) override;
  int WaitCopyFromHost(DeviceAccess* device, absl::Duration timeout) override;

 private:
  int WriteToDevice(const void* host_address, DeviceAccess* device);
  void* MapOwn();
};

// Copies `size_bytes` from src + src_offset to dest + dest_offset. The same
// address copies nothing (the offsets must then be equal); different
// addresses must not overlap. Violations are fatal.
void CopyBytes(uint64_t size_bytes, const void* src, uint64_t src_offset, void* dest,
               uint64_t dest_offset);

// Process-wide byte counts of live allocations: the new total after adding or
// subtracting `size_bytes`. Subtracting more than counted is fatal.
uint64_t AddAllocation(std::atomic<uint64_t>* counter, uint64_t size_bytes);
uint64_t SubtractAllocation(std::atomic<uint64_t>* counter, uint64_t size_bytes);

// Heap memory. It cannot be shared by descriptor.
class DeviceBufferMalloc : public QuarnDeviceBuffer {
 public:
  DeviceBufferMalloc() = default;
  ~DeviceBufferMalloc() override;

  // -12 when the heap has no memory. Flags are not looked at.
  int Allocate(uint64_t size_bytes, int flags) override;
  // The negated error of the aligned allocation on failure (the alignment
  // must be a power-of-two multiple of the pointer size).
  int AllocateAligned(uint64_t size_bytes, uint32_t alignment, int heap_type, int flags) override;
  int Map(uint64_t size_bytes, void** host_address) override;
  int MapWithProtection(uint64_t size_bytes, int protection, int mapping_flags,
                        int64_t offset_bytes, void** host_address) override;
  int BindIonFd(int fd) override;
  std::string TypeName() const override { return "malloc"; }

  // Bytes of all live malloc buffers.
  static uint64_t current_allocation_bytes() { return current_allocation_bytes_.load(); }

 private:
  void Account(uint64_t size_bytes);

  static std::atomic<uint64_t> current_allocation_bytes_;
  void* host_vaddr_ = nullptr;
};

}  // namespace osk_internal

#endif  // HOST_SW_API_DEVICE_BUFFER_MEMORY_H_

// ION memory of a device buffer: shareable by descriptor and reachable by
// the IPU and the link without copies. On the legacy ION interface the
// buffer also has a handle, through which unlocking cleans the CPU cache
// when the buffer asked for user-space cache management.
#ifndef HOST_SW_API_DEVICE_BUFFER_ION_H_
#define HOST_SW_API_DEVICE_BUFFER_ION_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "host_sw/api/device_buffer_memory.h"

namespace osk_internal {

class DeviceBufferIon : public QuarnDeviceBuffer {
 public:
  // `ion_fd` is the allocator's ION device descriptor; not owned, it must
  // stay open for the buffer's life.
  explicit DeviceBufferIon(int ion_fd) : ion_fd_(ion_fd) {}
  // Frees the handle, closes the buffer's descriptor unless CloseShareFd
  // did, and unmaps a mapping still held.
  ~DeviceBufferIon() override;

  // AllocateAligned(size, 64, 4, flags).
  int Allocate(uint64_t size_bytes, int flags) override;
  // `heap_type` is a mask of ION heap types (0 means 4). The cached flag
  // (bit 0) is added unless the mask is exactly 16; on the modern interface
  // user-space cache management (bit 1) is cleared with a WARNING. Returns
  // the ION library's negative result on failure.
  int AllocateAligned(uint64_t size_bytes, uint32_t alignment, int heap_type, int flags) override;
  // Maps the buffer read/write, shared, once; later calls return the same
  // address. A failed mapping returns the negated errno.
  int Map(uint64_t size_bytes, void** host_address) override;
  // A further mapping that the caller owns; execute permission, or an offset
  // that is not a multiple of the page size, is fatal.
  int MapWithProtection(uint64_t size_bytes, int protection, int mapping_flags,
                        int64_t offset_bytes, void** host_address) override;
  int Unmap(uint64_t size_bytes, void** host_address) override;
  int Lock() override { return 0; }
  int Unlock() override;
  int FlushAndInvalidateCacheEntries() override;
  // The buffer's own descriptor.
  int GetShareFd(int* fd) override;
  int BindIonFd(int fd) override;
  // Closes the descriptor. When it is the buffer's own, the buffer forgets
  // it, so that the destructor does not close it a second time.
  int CloseShareFd(int fd) override;
  std::string TypeName() const override { return "ion"; }

  // The ION heap-id mask for a mask of heap types. On the modern interface
  // the heaps are queried once per process; heaps with ids of 32 or more are
  // skipped. The legacy interface has no heap query: there the type mask is
  // passed on as the id mask.
  unsigned int HeapTypeMaskToIdMask(int heap_type_mask);

  // Bytes of all live ION buffers.
  static uint64_t current_allocation_bytes() { return current_allocation_bytes_.load(); }
  uint32_t flags() const { return flags_; }

 private:
  int CacheSync();

  static std::atomic<uint64_t> current_allocation_bytes_;

  int ion_fd_;
  uint32_t flags_ = 0;
  uint32_t ion_handle_ = 0;
  int buffer_fd_ = -1;
  // Set when CloseShareFd closed buffer_fd_.
  bool buffer_fd_closed_ = false;
  void* mapped_vaddr_ = nullptr;
};

}  // namespace osk_internal

#endif  // HOST_SW_API_DEVICE_BUFFER_ION_H_

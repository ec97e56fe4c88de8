// Memory of a device buffer on the far side of the IPU command layer: a
// device buffer that only commands reach, with a host staging buffer of the
// same size through which the copies go.
#ifndef HOST_SW_API_DEVICE_BUFFER_REMOTE_H_
#define HOST_SW_API_DEVICE_BUFFER_REMOTE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "command/buffer/buffer_interface.h"
#include "host_sw/api/device_buffer_memory.h"

namespace osk_internal {

class DeviceBufferRemote : public DeviceBuffer {
 public:
  // The factories are not owned and must outlive the buffer.
  DeviceBufferRemote(ipu::BufferFactoryInterface* buffer_factory,
                     ipu::BufferTransferFactoryInterface* transfer_factory)
      : buffer_factory_(buffer_factory), transfer_factory_(transfer_factory) {}
  // Drops a started copy, then the device buffer, then the staging buffer.
  ~DeviceBufferRemote() override;

  // AllocateAligned(size, 1, 0, flags).
  int Allocate(uint64_t size_bytes, int flags) override;
  // A staging buffer (aligned to at least alignof(max_align_t)) and a
  // device buffer of `size_bytes`; -1 when either cannot be had. Allocating
  // twice is fatal. Heap type and flags unused.
  int AllocateAligned(uint64_t size_bytes, uint32_t alignment, int heap_type, int flags) override;
  // The staging buffer's address.
  int Map(uint64_t size_bytes, void** host_address) override;
  int MapWithProtection(uint64_t size_bytes, int protection, int mapping_flags,
                        int64_t offset_bytes, void** host_address) override;
  // Device to `host_address` (null: the staging buffer), waited for up to
  // 10 s; -1 with an ERROR when the transfer cannot start, times out or fails.
  int CopyToHost(DeviceAccess* device, void* host_address) override;
  int PrepareCopyFromHost(void* host_address, DeviceAccess* device) override;
  // Starts the copy from `host_address` (null: the staging buffer), which
  // must stay valid until the wait. A second start before the wait is fatal.
  int StartCopyFromHost(void* host_address, DeviceAccess* device) override;
  // Waits for the started copy, starting one from the staging buffer first
  // when none was started.
  int WaitCopyFromHost(DeviceAccess* device, absl::Duration timeout) override;
  // The device buffer's handle on the far side.
  int GetShareFd(int* fd) override;
  int BindIonFd(int fd) override;
  // Only the handle GetShareFd gave; nothing is closed.
  int CloseShareFd(int fd) override;
  std::string TypeName() const override { return "remote"; }

 private:
  // `host_address` as a buffer for one transfer: the staging buffer for
  // null or the staging address itself, else a wrapper kept in `*wrapper`.
  ipu::BufferInterface* HostSide(void* host_address,
                                 std::unique_ptr<ipu::BufferInterface>* wrapper);

  void* host_vaddr_ = nullptr;
  ipu::BufferFactoryInterface* buffer_factory_;
  ipu::BufferTransferFactoryInterface* transfer_factory_;
  std::unique_ptr<ipu::BufferInterface> host_buf_;
  std::unique_ptr<ipu::BufferInterface> device_buf_;
  std::unique_ptr<ipu::BufferTransferInterface> host_to_device_copy_;
  // The wrapper of the caller's memory of the started copy.
  std::unique_ptr<ipu::BufferInterface> host_to_device_source_;
};

}  // namespace osk_internal

#endif  // HOST_SW_API_DEVICE_BUFFER_REMOTE_H_

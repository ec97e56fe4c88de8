/*
 * Keeps a pair of equally sized buffers, one on the device and one for staging on the host, and
 * copies between them with transfers made by the supplied factories. Allocation must come first,
 * as the copy and handle methods stop the process without a device buffer. A copy to the host is
 * started and waited for in one call, whereas a copy from the host is split: StartCopyFromHost
 * parks the transfer and any wrapper of the caller's memory in members, and WaitCopyFromHost takes
 * them out again.
 */
#include "host_sw/api/device_buffer_remote.h"

#include <algorithm>
#include <cstddef>

#include "base/logging.h"

namespace osk_internal {

DeviceBufferRemote::~DeviceBufferRemote() {
  // Left to the language, members go in reverse order of declaration, the wrapper before the
  // transfer that was made from it. The explicit resets drop the transfer first.
  host_to_device_copy_.reset();
  host_to_device_source_.reset();
  device_buf_.reset();
  host_buf_.reset();
}

int DeviceBufferRemote::Allocate(uint64_t size_bytes, int flags) {
  return AllocateAligned(size_bytes, 1, 0, flags);
}

int DeviceBufferRemote::AllocateAligned(uint64_t size_bytes, uint32_t alignment, int heap_type,
                                        int flags) {
  CHECK(!device_buf_);
  // The staging buffer comes from an aligned host allocation, which refuses
  // alignments below that of a pointer (Allocate asks for 1): it gets at
  // least the alignment of any object.
  const uint64_t host_alignment = std::max<uint64_t>(alignment, alignof(std::max_align_t));
  std::unique_ptr<ipu::BufferInterface> host =
      buffer_factory_->CreateBuffer(ipu::BufferInterface::HOST, host_alignment, size_bytes);
  if (host == nullptr) return -1;
  host_vaddr_ = host->GetHostAddress();
  if (host_vaddr_ == nullptr) return -1;
  // The device side gets the caller's alignment unchanged, even 1; only the staging side was
  // raised.
  device_buf_ = buffer_factory_->CreateBuffer(ipu::BufferInterface::DEVICE, alignment, size_bytes);
  if (device_buf_ == nullptr) {
    // The local `host` frees the staging memory on return, so the address must not stay behind for
    // Map to hand out. With device_buf_ still null, a later allocation may try again.
    host_vaddr_ = nullptr;
    return -1;
  }
  host_buf_ = std::move(host);
  size_bytes_ = size_bytes;
  return 0;
}

int DeviceBufferRemote::Map(uint64_t size_bytes, void** host_address) {
  CHECK(host_vaddr_ != nullptr);
  *host_address = host_vaddr_;
  return 0;
}

int DeviceBufferRemote::MapWithProtection(uint64_t size_bytes, int protection, int mapping_flags,
                                          int64_t offset_bytes, void** host_address) {
  LOG_UNIMPLEMENTED();
  return -1;
}

int DeviceBufferRemote::BindIonFd(int fd) {
  LOG_UNIMPLEMENTED();
  return -1;
}

ipu::BufferInterface* DeviceBufferRemote::HostSide(void* host_address,
                                                   std::unique_ptr<ipu::BufferInterface>* wrapper) {
  // Memory wrapped here is taken to be size_bytes_ long, so the caller must supply at least that
  // much.
  if (host_address == nullptr || host_address == host_vaddr_) return host_buf_.get();
  *wrapper = buffer_factory_->WrapHostMemory(ipu::BufferInterface::HOST, host_address, size_bytes_);
  return wrapper->get();
}

int DeviceBufferRemote::CopyToHost(DeviceAccess* device, void* host_vaddr) {
  CHECK(device_buf_);
  // The staging buffer is the default destination; naming it explicitly
  // would copy it onto itself.
  CHECK(host_vaddr != host_vaddr_);
  // Declared before the transfer, so that it is destroyed after it.
  std::unique_ptr<ipu::BufferInterface> wrapper;
  ipu::BufferInterface* destination = HostSide(host_vaddr, &wrapper);
  std::unique_ptr<ipu::BufferTransferInterface> transfer =
      transfer_factory_->CreateTransfer(device_buf_.get(), 0, destination, 0, size_bytes_);
  if (transfer == nullptr) {
    LOG(ERROR) << "Failed to start device-to-host copy.";
    return -1;
  }
  if (!transfer->Wait(absl::Seconds(10))) {
    LOG(ERROR) << "Device-to-host copy timed out.";
    return -1;
  }
  if (!transfer->Succeeded()) {
    LOG(ERROR) << "Device-to-host copy failed.";
    return -1;
  }
  return 0;
}

int DeviceBufferRemote::PrepareCopyFromHost(void* host_address, DeviceAccess* device) {
  // Moves nothing: the copy begins in StartCopyFromHost or, failing that, in the wait.
  CHECK(device_buf_);
  return 0;
}

int DeviceBufferRemote::StartCopyFromHost(void* host_address, DeviceAccess* device) {
  CHECK(device_buf_);
  CHECK(!host_to_device_copy_);
  ipu::BufferInterface* source = HostSide(host_address, &host_to_device_source_);
  host_to_device_copy_ =
      transfer_factory_->CreateTransfer(source, 0, device_buf_.get(), 0, size_bytes_);
  if (host_to_device_copy_ == nullptr) {
    host_to_device_source_.reset();
    LOG(ERROR) << "Failed to start host-to-device copy.";
    return -1;
  }
  return 0;
}

int DeviceBufferRemote::WaitCopyFromHost(DeviceAccess* device, absl::Duration timeout) {
  CHECK(device_buf_);
  if (!host_to_device_copy_) {
    const int result = StartCopyFromHost(nullptr, device);
    if (result != 0) return result;
  }
  // Moving both out empties the members before any return below, so a copy that timed out or
  // failed does not block the next start.
  std::unique_ptr<ipu::BufferTransferInterface> transfer = std::move(host_to_device_copy_);
  std::unique_ptr<ipu::BufferInterface> source = std::move(host_to_device_source_);
  if (!transfer->Wait(timeout)) {
    LOG(ERROR) << "Host-to-device copy timed out.";
    return -1;
  }
  if (!transfer->Succeeded()) {
    LOG(ERROR) << "Host-to-device copy failed.";
    return -1;
  }
  return 0;
}

int DeviceBufferRemote::GetShareFd(int* fd) {
  CHECK(device_buf_);
  *fd = device_buf_->GetHandle();
  return 0;
}

int DeviceBufferRemote::CloseShareFd(int share_fd) {
  CHECK(device_buf_);
  // Any number other than the device buffer's own handle stops the process.
  CHECK_EQ(share_fd, device_buf_->GetHandle());
  return 0;
}

}  // namespace osk_internal

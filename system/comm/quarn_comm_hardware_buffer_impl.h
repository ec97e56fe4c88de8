// The one implementation of HardwareBuffer. Use it directly for an ION region
// with an offset or rows apart; otherwise use the HardwareBuffer factories.
#ifndef SYSTEM_COMM_QUARN_COMM_HARDWARE_BUFFER_IMPL_H_
#define SYSTEM_COMM_QUARN_COMM_HARDWARE_BUFFER_IMPL_H_

#include <cstdint>

#include "system/comm/quarn_comm_hardware_buffer.h"

namespace quarn {

class HardwareBufferImpl : public HardwareBuffer {
 public:
  // Plain memory at `vaddr` (may be null: the buffer is then invalid). With
  // `owns_memory` the memory was malloc'ed and is freed with the buffer.
  HardwareBufferImpl(void* vaddr, uint64_t size, int32_t id, bool owns_memory);
  // A region of the ION buffer `ion_fd`: `size` bytes in rows of `width`
  // bytes, `stride` bytes apart, starting `offset` bytes in. The descriptor is
  // duplicated; when dup fails the failure is logged and the buffer is
  // neither an ION buffer nor valid.
  HardwareBufferImpl(int ion_fd, uint64_t offset, uint64_t size, uint64_t width, uint64_t stride,
                     int32_t id);
  HardwareBufferImpl(const HardwareBufferImpl&) = delete;
  HardwareBufferImpl& operator=(const HardwareBufferImpl&) = delete;
  // Frees owned memory; closes the duplicated descriptor.
  ~HardwareBufferImpl() override;

  bool IsValid() const override;
  bool IsIonBuffer() const override;
  void* GetVaddr() const override { return vaddr_; }
  int32_t GetIonFd() const override { return ion_fd_; }
  uint64_t GetOffset() const override { return offset_; }
  uint64_t GetWidth() const override { return width_; }
  uint64_t GetStride() const override { return stride_; }
  uint64_t GetSize() const override { return size_; }
  int32_t GetId() const override { return id_; }
  void SetId(int32_t id) override { id_ = id; }

 private:
  void* vaddr_ = nullptr;
  int32_t ion_fd_ = -1;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
  uint64_t width_ = 0;
  uint64_t stride_ = 0;
  int32_t id_ = 0;
  bool owns_memory_ = false;
};

}  // namespace quarn

#endif  // SYSTEM_COMM_QUARN_COMM_HARDWARE_BUFFER_IMPL_H_

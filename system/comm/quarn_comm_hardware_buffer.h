// Memory that the link's DMA engine reads from or writes into: plain memory at
// a virtual address, or a region of an ION buffer named by a descriptor.
#ifndef SYSTEM_COMM_QUARN_COMM_HARDWARE_BUFFER_H_
#define SYSTEM_COMM_QUARN_COMM_HARDWARE_BUFFER_H_

#include <cstdint>
#include <memory>

namespace quarn {

class HardwareBuffer {
 public:
  virtual ~HardwareBuffer() = default;

  // A buffer over `size` bytes at `vaddr`, which the caller keeps alive and
  // frees. A null address is a fatal check.
  static std::unique_ptr<HardwareBuffer> Create(void* vaddr, uint64_t size, int32_t id);
  // A buffer over the first `size` bytes of the ION buffer `ion_fd` (offset 0,
  // rows as wide as the size). The buffer holds its own duplicate of the
  // descriptor; the caller's stays the caller's. A negative descriptor is a
  // fatal check.
  static std::unique_ptr<HardwareBuffer> Create(int ion_fd, uint64_t size, int32_t id);
  // A buffer owning `size` freshly allocated bytes (not zeroed). When the
  // allocation fails it is logged and the buffer is empty (IsValid false).
  static std::unique_ptr<HardwareBuffer> Allocate(uint64_t size, int32_t id);

  // Size not 0 and a memory to move (descriptor or address).
  virtual bool IsValid() const = 0;
  // An ION region rather than plain memory.
  virtual bool IsIonBuffer() const = 0;
  // The plain memory; null for an ION buffer.
  virtual void* GetVaddr() const = 0;
  // The buffer's own ION descriptor, or negative.
  virtual int32_t GetIonFd() const = 0;
  // Region of an ION buffer: byte offset, bytes per row and bytes between row
  // starts. Meaningful only for an ION buffer.
  virtual uint64_t GetOffset() const = 0;
  virtual uint64_t GetWidth() const = 0;
  virtual uint64_t GetStride() const = 0;
  // Bytes the DMA engine moves.
  virtual uint64_t GetSize() const = 0;
  // Payload id written into the header of a message that carries the buffer.
  virtual int32_t GetId() const = 0;
  virtual void SetId(int32_t id) = 0;
};

}  // namespace quarn

#endif  // SYSTEM_COMM_QUARN_COMM_HARDWARE_BUFFER_H_

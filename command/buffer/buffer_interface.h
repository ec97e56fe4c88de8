// Buffers of an IPU driven by commands: host buffers in local memory and
// device buffers that the executor allocates and that are reached only
// through commands; transfers that copy a byte range between the two; and
// the factories that make them.
#ifndef COMMAND_BUFFER_BUFFER_INTERFACE_H_
#define COMMAND_BUFFER_BUFFER_INTERFACE_H_

#include <stdint.h>

#include <memory>

#include "absl/time/time.h"

namespace ipu {

class BufferInterface {
 public:
  enum Type : int32_t { HOST = 0, DEVICE = 1 };

  virtual ~BufferInterface() = default;
  // The executor's handle of a device buffer.
  virtual int32_t GetHandle() = 0;
  virtual uint64_t GetSize() = 0;
  virtual Type GetType() = 0;
  // The first byte of a host buffer in local memory.
  virtual void* GetHostAddress() = 0;
};

class BufferTransferInterface {
 public:
  virtual ~BufferTransferInterface() = default;
  // Waits up to `timeout` for the transfer to complete; true when it did.
  virtual bool Wait(absl::Duration timeout) = 0;
  // Whether the completed transfer succeeded.
  virtual bool Succeeded() = 0;
};

class BufferFactoryInterface {
 public:
  virtual ~BufferFactoryInterface() = default;
  // A new buffer of `size` bytes aligned to `alignment`, or null.
  virtual std::unique_ptr<BufferInterface> CreateBuffer(BufferInterface::Type type,
                                                        uint64_t alignment, uint64_t size) = 0;
  // A host buffer over `size` bytes at `data`, which it does not own.
  virtual std::unique_ptr<BufferInterface> WrapHostMemory(BufferInterface::Type type, void* data,
                                                          uint64_t size) = 0;
};

class BufferTransferFactoryInterface {
 public:
  virtual ~BufferTransferFactoryInterface() = default;
  // Starts copying `size` bytes from `src_offset` of `src_buf` to `dst_offset`
  // of `dst_buf`, one a host and the other a device buffer. Null when the
  // transfer could not be sent.
  virtual std::unique_ptr<BufferTransferInterface> CreateTransfer(BufferInterface* src_buf,
                                                                  uint64_t src_offset,
                                                                  BufferInterface* dst_buf,
                                                                  uint64_t dst_offset,
                                                                  uint64_t size) = 0;
};

}  // namespace ipu

#endif  // COMMAND_BUFFER_BUFFER_INTERFACE_H_

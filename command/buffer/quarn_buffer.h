// Host and device buffers and their transfers over one command queue.
#ifndef COMMAND_BUFFER_QUARN_BUFFER_H_
#define COMMAND_BUFFER_QUARN_BUFFER_H_

#include <stdint.h>

#include <memory>

#include "command/buffer/buffer_interface.h"
#include "command/queue/command.h"
#include "command/queue/command_queue.h"

namespace ipu {

class QuarnBufferFactory;

// Local memory. GetHandle is not supported (fatal "Unimplemented code ").
class QuarnHostBuffer : public BufferInterface {
 public:
  // With `owns_memory` the destructor frees `data` with free().
  QuarnHostBuffer(bool owns_memory, void* data, uint64_t size)
      : owns_memory_(owns_memory), data_(data), size_(size) {}
  QuarnHostBuffer(const QuarnHostBuffer&) = delete;
  QuarnHostBuffer& operator=(const QuarnHostBuffer&) = delete;
  ~QuarnHostBuffer() override;

  int32_t GetHandle() override;
  uint64_t GetSize() override { return size_; }
  Type GetType() override { return HOST; }
  void* GetHostAddress() override { return data_; }

 private:
  const bool owns_memory_;
  void* const data_;
  const uint64_t size_;
};

// Memory of the executor. GetHostAddress is not supported (fatal
// "Unimplemented code ").
class QuarnDeviceBuffer : public BufferInterface {
 public:
  // `factory` is not owned and must outlive the buffer.
  QuarnDeviceBuffer(int32_t handle, uint64_t size, QuarnBufferFactory* factory)
      : handle_(handle), size_(size), factory_(factory) {}
  QuarnDeviceBuffer(const QuarnDeviceBuffer&) = delete;
  QuarnDeviceBuffer& operator=(const QuarnDeviceBuffer&) = delete;
  // Sends BUFFER_FREE without waiting for the answer.
  ~QuarnDeviceBuffer() override;

  int32_t GetHandle() override { return handle_; }
  uint64_t GetSize() override { return size_; }
  Type GetType() override { return DEVICE; }
  void* GetHostAddress() override;

 private:
  const int32_t handle_;
  const uint64_t size_;
  QuarnBufferFactory* const factory_;
};

// A submitted buffer read or write.
class QuarnBufferTransfer : public BufferTransferInterface {
 public:
  explicit QuarnBufferTransfer(std::unique_ptr<CommandInterface> command)
      : command_(std::move(command)) {}
  bool Wait(absl::Duration timeout) override { return command_->Wait(timeout); }
  bool Succeeded() override { return command_->GetStatus() == kCommandSucceeded; }

 private:
  std::unique_ptr<CommandInterface> command_;
};

// Makes buffers and transfers on one command queue. Device buffers and
// transfers must be destroyed before the factory.
class QuarnBufferFactory : public BufferFactoryInterface, public BufferTransferFactoryInterface {
 public:
  // Takes over `queue`.
  explicit QuarnBufferFactory(std::unique_ptr<CommandQueueInterface> queue)
      : queue_(std::move(queue)) {}
  QuarnBufferFactory(const QuarnBufferFactory&) = delete;
  QuarnBufferFactory& operator=(const QuarnBufferFactory&) = delete;

  // HOST: posix_memalign; on failure logs "Failed to allocate host buffer.
  // Error: " and the error number and returns null. DEVICE: a BUFFER_ALLOC
  // waited for up to 10 seconds; when it fails or times out, or when size or
  // alignment do not fit its 32-bit fields (nothing is sent then), logs
  // "Failed to allocate remote buffer." and returns null. Any other type is
  // fatal.
  std::unique_ptr<BufferInterface> CreateBuffer(BufferInterface::Type type, uint64_t alignment,
                                                uint64_t size) override;
  // Only HOST (fatal otherwise).
  std::unique_ptr<BufferInterface> WrapHostMemory(BufferInterface::Type type, void* data,
                                                  uint64_t size) override;
  // Fatal when a range exceeds its buffer (sums taken without wrap-around) or
  // unless one buffer is a host and the other a device buffer. Issues the
  // read or write and a flush, and submits; null when the submit fails. The
  // host memory must stay valid until Wait has returned true.
  std::unique_ptr<BufferTransferInterface> CreateTransfer(BufferInterface* src_buf,
                                                          uint64_t src_offset,
                                                          BufferInterface* dst_buf,
                                                          uint64_t dst_offset,
                                                          uint64_t size) override;

  // For QuarnDeviceBuffer's destructor: sends BUFFER_FREE for `handle`.
  void FreeDeviceBuffer(int32_t handle);

 private:
  std::unique_ptr<CommandQueueInterface> queue_;
};

}  // namespace ipu

#endif  // COMMAND_BUFFER_QUARN_BUFFER_H_

/*
 * Turns buffer requests into commands on the factory's queue. Host memory comes from
 * posix_memalign or from the caller and needs no command. A device buffer is a handle that the
 * executor supplies in answer to an allocation, and its destructor goes back through the factory
 * to send the free. A transfer becomes a read or a write according to the type of its source and
 * is submitted together with a status flush; the caller then waits on the returned object.
 */
#include "command/buffer/quarn_buffer.h"

#include <stdlib.h>

#include "base/logging.h"

namespace ipu {
namespace {

// The device's allocation answer is waited for this long.
constexpr absl::Duration kAllocateTimeout = absl::Seconds(10);

// offset + size <= limit, without wrap-around.
bool RangeFits(uint64_t offset, uint64_t size, uint64_t limit) {
  // Checking size first keeps the subtraction from going below zero. With offset UINT64_MAX, size
  // 2 and limit 16 a plain sum would wrap to 1 and pass; here the offset is compared with 14 and
  // refused.
  return size <= limit && offset <= limit - size;
}

}  // namespace

QuarnHostBuffer::~QuarnHostBuffer() {
  if (owns_memory_) free(data_);
}

int32_t QuarnHostBuffer::GetHandle() { LOG_UNIMPLEMENTED(); }

void* QuarnDeviceBuffer::GetHostAddress() { LOG_UNIMPLEMENTED(); }

QuarnDeviceBuffer::~QuarnDeviceBuffer() { factory_->FreeDeviceBuffer(handle_); }

void QuarnBufferFactory::FreeDeviceBuffer(int32_t handle) {
  // Nothing waits for the answer: the memory goes back asynchronously.
  std::unique_ptr<CommandInterface> command = queue_->CreateBufferFree(handle);
  IssueAndSubmit(command.get());
}

std::unique_ptr<BufferInterface> QuarnBufferFactory::CreateBuffer(BufferInterface::Type type,
                                                                  uint64_t alignment,
                                                                  uint64_t size) {
  if (type == BufferInterface::HOST) {
    void* data = nullptr;
    // The error comes back as the return value. The alignment must be a power of two and a
    // multiple of sizeof(void*), otherwise the result is EINVAL.
    const int error = posix_memalign(&data, alignment, size);
    if (error != 0) {
      LOG(ERROR) << "Failed to allocate host buffer. Error: " << error;
      return nullptr;
    }
    return std::make_unique<QuarnHostBuffer>(true, data, size);
  }
  CHECK(type == BufferInterface::DEVICE) << "Un{known,supported} buffer type: " << type;
  int32_t handle = 0;
  // The allocation command carries 32-bit sizes: a larger request would be
  // cut short on the wire while the buffer claimed the full size.
  bool ok = size <= UINT32_MAX && alignment <= UINT32_MAX;
  if (ok) {
    // The command gets the address of `handle`, which is declared outside this block so that it
    // outlives the command. Its value is used only after a successful wait.
    std::unique_ptr<CommandInterface> command = queue_->CreateBufferAlloc(size, alignment, &handle);
    ok = IssueAndWait(command.get(), kAllocateTimeout);
  }
  if (!ok) {
    LOG(ERROR) << "Failed to allocate remote buffer.";
    return nullptr;
  }
  return std::make_unique<QuarnDeviceBuffer>(handle, size, this);
}

std::unique_ptr<BufferInterface> QuarnBufferFactory::WrapHostMemory(BufferInterface::Type type,
                                                                    void* data, uint64_t size) {
  CHECK(type == BufferInterface::HOST);
  return std::make_unique<QuarnHostBuffer>(false, data, size);
}

std::unique_ptr<BufferTransferInterface> QuarnBufferFactory::CreateTransfer(
    BufferInterface* src_buf, uint64_t src_offset, BufferInterface* dst_buf, uint64_t dst_offset,
    uint64_t size) {
  CHECK_AS(RangeFits(src_offset, size, src_buf->GetSize()),
           "src_offset + size <= src_buf->GetSize()");
  CHECK_AS(RangeFits(dst_offset, size, dst_buf->GetSize()),
           "dst_offset + size <= dst_buf->GetSize()");
  std::unique_ptr<CommandInterface> command;
  // Directions are named from the host's side: a device source is a read, a host source a write.
  // The device's offset travels in the command, the host's is added to the pointer.
  if (src_buf->GetType() != BufferInterface::HOST) {
    CHECK(src_buf->GetType() == BufferInterface::DEVICE)
        << "Un{known,supported} buffer type: " << src_buf->GetType();
    CHECK(dst_buf->GetType() == BufferInterface::HOST)
        << "Un{known,supported} buffer type: " << dst_buf->GetType();
    command = queue_->CreateBufferRead(
        src_buf->GetHandle(), src_offset,
        static_cast<uint8_t*>(dst_buf->GetHostAddress()) + dst_offset, size);
  } else {
    CHECK(dst_buf->GetType() == BufferInterface::DEVICE)
        << "Un{known,supported} buffer type: " << dst_buf->GetType();
    command = queue_->CreateBufferWrite(
        dst_buf->GetHandle(), dst_offset,
        static_cast<const uint8_t*>(src_buf->GetHostAddress()) + src_offset, size);
  }
  command->Issue();
  std::unique_ptr<CommandInterface> flush = queue_->CreateCtrlFlushStatuses();
  flush->Issue();
  // On failure both commands are destroyed on return. On success only the read or write lives on,
  // inside the transfer, since its status is what the caller asks for.
  if (!queue_->Submit()) return nullptr;
  return std::make_unique<QuarnBufferTransfer>(std::move(command));
}

}  // namespace ipu

/*
 * Builds buffers in two forms that share one class: plain memory, known by a non-null address, and
 * an ION region, known by a descriptor with the address left null. The factories check or allocate
 * the memory and pass it to one of two constructors, and the destructor gives back just what the
 * object owns.
 */
#include "system/comm/quarn_comm_hardware_buffer_impl.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>

#include "base/logging.h"

namespace quarn {

std::unique_ptr<HardwareBuffer> HardwareBuffer::Create(void* vaddr, uint64_t size, int32_t id) {
  CHECK(vaddr != nullptr) << "Create"
                          << ": vaddr should not be nullptr!";
  return std::make_unique<HardwareBufferImpl>(vaddr, size, id, /*owns_memory=*/false);
}

std::unique_ptr<HardwareBuffer> HardwareBuffer::Create(int ion_fd, uint64_t size, int32_t id) {
  CHECK_GE(ion_fd, 0) << "Create"
                      << ": ion_fd >= 0 should be true!";
  return std::make_unique<HardwareBufferImpl>(ion_fd, 0, size, size, size, id);
}

std::unique_ptr<HardwareBuffer> HardwareBuffer::Allocate(uint64_t size, int32_t id) {
  // Where size_t is 32 bits, a size of 0x100000010 would be cut to 16 by the cast while the buffer
  // still claimed the full length; such sizes count as failed allocations.
  void* memory = size <= SIZE_MAX ? malloc(static_cast<size_t>(size)) : nullptr;
  if (memory == nullptr) {
    LOG(ERROR) << "Could not allocate HardwareBuffer, size " << size;
    return std::make_unique<HardwareBufferImpl>(nullptr, 0, id, /*owns_memory=*/false);
  }
  return std::make_unique<HardwareBufferImpl>(memory, size, id, /*owns_memory=*/true);
}

HardwareBufferImpl::HardwareBufferImpl(void* vaddr, uint64_t size, int32_t id, bool owns_memory)
    : vaddr_(vaddr), size_(size), id_(id), owns_memory_(owns_memory) {}

HardwareBufferImpl::HardwareBufferImpl(int ion_fd, uint64_t offset, uint64_t size, uint64_t width,
                                       uint64_t stride, int32_t id)
    : offset_(offset), size_(size), width_(width), stride_(stride), id_(id) {
  // The address keeps its null default here, so the sign of this result alone decides whether the
  // object is an ION buffer.
  ion_fd_ = dup(ion_fd);
  if (ion_fd_ < 0) LOG(ERROR) << "dup fails, errno " << errno;
}

HardwareBufferImpl::~HardwareBufferImpl() {
  if (owns_memory_) free(vaddr_);
  if (ion_fd_ >= 0) close(ion_fd_);
}

bool HardwareBufferImpl::IsValid() const {
  // The size test also covers Allocate(0), for which malloc may return a non-null pointer.
  return size_ != 0 && (ion_fd_ >= 0 || vaddr_ != nullptr);
}

bool HardwareBufferImpl::IsIonBuffer() const { return ion_fd_ >= 0 && vaddr_ == nullptr; }

}  // namespace quarn

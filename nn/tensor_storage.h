// The process-wide pool of tensor buffers. Graph runs free and allocate output
// tensors on every run; the pool hands back an earlier buffer of similar size
// (best fit within a factor of two) and trims itself when it holds more than
// twice what is in use. Thread-safe: every call takes the pool's one mutex.
#ifndef NN_TENSOR_STORAGE_H_
#define NN_TENSOR_STORAGE_H_

#include <stddef.h>
#include <stdint.h>

namespace norvane {
namespace tessel {

// A buffer of at least `bytes` bytes (more when a rounding value is set), or
// null for 0 bytes. The memory is uninitialised. Allocation failure is fatal.
// Return the buffer with FreeTensorBuffer and the same byte count.
void* AllocateTensorBuffer(size_t bytes);

// Gives back a buffer from AllocateTensorBuffer; `bytes` is the count that was
// asked for. A null buffer is ignored. A buffer the pool does not know, or one
// already freed, is fatal. When nothing is in use any more the pool frees all
// it holds and deletes itself.
void FreeTensorBuffer(void* buffer, size_t bytes);

// Frees every pooled buffer that is not in use.
void ReleaseFreeTensorBuffers();

// Sets the size rounding (and alignment) of later allocations: 0 (none) or a
// power of two (fatal otherwise).
void SetTensorBufferAlignment(int32_t alignment);

namespace internal {

// The pool's counters, for tests: bytes handed out and bytes held (in use or
// free), and the number of buffers held. All zero when no pool exists.
struct TensorBufferPoolStats {
  uint64_t bytes_in_use = 0;
  uint64_t bytes_held = 0;
  size_t buffers_held = 0;
};
TensorBufferPoolStats GetTensorBufferPoolStats();

}  // namespace internal
}  // namespace tessel
}  // namespace norvane

#endif  // NN_TENSOR_STORAGE_H_

// Aligned host memory for generated-pipeline buffers.
#ifndef IMAGE_ALLOCATOR_H_
#define IMAGE_ALLOCATOR_H_

#include <cstddef>

namespace tavik {

// Returns a 64-byte-aligned block of at least `size_bytes` bytes (0 allowed),
// or null (after a libTavik error line) when memory cannot be had. Release it
// with ImageFree. Safe from any thread.
void* ImageAllocate(size_t size_bytes);

// Releases a block made by ImageAllocate; null is ignored.
void ImageFree(void* block);

}  // namespace tavik

#endif  // IMAGE_ALLOCATOR_H_

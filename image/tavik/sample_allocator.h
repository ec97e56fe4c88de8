// Where the samples of a TImage come from.
#ifndef IMAGE_TAVIK_SAMPLE_ALLOCATOR_H_
#define IMAGE_TAVIK_SAMPLE_ALLOCATOR_H_

#include <cstddef>

namespace tavik {

// Hands out blocks of sample memory. Deallocate receives the same size that
// Allocate was asked for.
class TImageSampleAllocator {
 public:
  virtual ~TImageSampleAllocator() = default;
  virtual void* Allocate(size_t size_bytes) = 0;
  virtual void Deallocate(void* block, size_t size_bytes) = 0;
};

// Blocks from the array forms of operator new and delete; a null block is
// ignored on release.
class TImageNewDeleteSampleAllocator : public TImageSampleAllocator {
 public:
  void* Allocate(size_t size_bytes) override;
  void Deallocate(void* block, size_t size_bytes) override;
};

// The process default allocator: a TImageNewDeleteSampleAllocator made once on
// first use and never freed. Safe from any thread.
TImageSampleAllocator* DefaultTImageSampleAllocator();

}  // namespace tavik

#endif  // IMAGE_TAVIK_SAMPLE_ALLOCATOR_H_

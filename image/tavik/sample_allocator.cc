#include "image/tavik/sample_allocator.h"

#include <mutex>

namespace tavik {

void* TImageNewDeleteSampleAllocator::Allocate(size_t size_bytes) {
  return new unsigned char[size_bytes];
}

void TImageNewDeleteSampleAllocator::Deallocate(void* block, size_t /*size_bytes*/) {
  delete[] static_cast<unsigned char*>(block);
}

TImageSampleAllocator* DefaultTImageSampleAllocator() {
  static std::once_flag once;
  static std::mutex mutex;
  static TImageSampleAllocator* allocator = nullptr;
  // Never freed: images in static storage may still return blocks at exit.
  std::call_once(once, [] { allocator = new TImageNewDeleteSampleAllocator; });
  std::lock_guard<std::mutex> lock(mutex);
  return allocator;
}

}  // namespace tavik

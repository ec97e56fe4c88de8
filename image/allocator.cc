#include "image/allocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "image/tavik/tavik_log.h"

namespace tavik {
namespace {

// The block holds its total and requested sizes in its first 16 bytes, the
// block address just before the aligned result, and up to 63 bytes of slack.
constexpr size_t kOverhead = 88;
constexpr uintptr_t kAlignment = 64;
constexpr uintptr_t kHeader = 24;

}  // namespace

void* ImageAllocate(size_t size_bytes) {
  // A size near the address-space end would wrap: refuse it like a failed
  // allocation instead of returning a block smaller than asked for.
  const size_t total = size_bytes > std::numeric_limits<size_t>::max() - kOverhead
                           ? std::numeric_limits<size_t>::max()
                           : size_bytes + kOverhead;
  void* block = total == std::numeric_limits<size_t>::max() ? nullptr : malloc(total);
  if (block == nullptr) {
    TAVIK_LOG_ERROR("Image memory allocation (%zu bytes) failed!", total);
    return nullptr;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(block) + kHeader;
  const uintptr_t aligned = (start + kAlignment - 1) & ~(kAlignment - 1);
  void* result = reinterpret_cast<void*>(aligned);
  const uint64_t sizes[2] = {total, size_bytes};
  memcpy(block, sizes, sizeof(sizes));
  memcpy(static_cast<char*>(result) - sizeof(void*), &block, sizeof(void*));
  return result;
}

void ImageFree(void* block) {
  if (block == nullptr) return;
  void* raw;
  memcpy(&raw, static_cast<char*>(block) - sizeof(void*), sizeof(void*));
  free(raw);
}

}  // namespace tavik

#include "nn/tensor_storage.h"

#include <malloc.h>
#include <stdlib.h>

#include <mutex>
#include <unordered_map>

#include "base/logging.h"

namespace norvane {
namespace tessel {
namespace {

// The library never turns the pool off; with it off buffers would come from
// plain malloc and go back through free.
constexpr bool kTensorBufferPoolEnabled = true;

struct Entry {
  uint64_t capacity = 0;  // bytes
  uint64_t in_use = 0;    // bytes handed out, 0 when free
};

struct Pool {
  std::unordered_map<void*, Entry> entries;
  uint64_t bytes_in_use = 0;
  uint64_t bytes_held = 0;
};

std::mutex& PoolMutex() {
  static std::mutex* const mu = new std::mutex;  // never destroyed
  return *mu;
}

// Guarded by PoolMutex().
Pool* g_pool = nullptr;
int32_t g_rounding = 0;

size_t RoundUp(size_t bytes) {
  if (g_rounding <= 0) return bytes;
  const size_t a = static_cast<size_t>(g_rounding);
  const size_t rem = bytes % a;
  if (rem == 0) return bytes;
  CHECK_LE(bytes, SIZE_MAX - (a - rem)) << "Tensor buffer size overflows: " << bytes;
  return bytes + (a - rem);
}

// Frees every buffer not in use. Needs the mutex and a pool.
void TrimFreeEntries(Pool* pool) {
  for (auto it = pool->entries.begin(); it != pool->entries.end();) {
    if (it->second.in_use == 0) {
      free(it->first);
      pool->bytes_held -= it->second.capacity;
      it = pool->entries.erase(it);
    } else {
      ++it;
    }
  }
}

void* CheckAllocated(void* p, size_t bytes) {
  CHECK(p != nullptr) << "Out of memory: a tensor buffer of " << bytes << " bytes";
  return p;
}

}  // namespace

void* AllocateTensorBuffer(size_t bytes) {
  if (!kTensorBufferPoolEnabled) return CheckAllocated(malloc(bytes), bytes);
  if (bytes == 0) return nullptr;
  std::lock_guard<std::mutex> lock(PoolMutex());
  if (g_pool == nullptr) g_pool = new Pool;
  Pool* pool = g_pool;
  const size_t n = RoundUp(bytes);
  const uint64_t n64 = n;

  // Best fit among free buffers of n to 2n (exclusive) bytes.
  auto best = pool->entries.end();
  for (auto it = pool->entries.begin(); it != pool->entries.end(); ++it) {
    const Entry& e = it->second;
    if (e.in_use != 0 || e.capacity < n64 || e.capacity >= 2 * n64) continue;
    if (best == pool->entries.end() || e.capacity < best->second.capacity) best = it;
  }
  if (best != pool->entries.end()) {
    best->second.in_use = n64;
    pool->bytes_in_use += n64;
    return best->first;
  }

  void* buffer = nullptr;
  if (g_rounding > 0) {
    buffer = CheckAllocated(memalign(static_cast<size_t>(g_rounding), n), n);
  } else {
    // Grow the largest free buffer of n/2 to n (exclusive) bytes in place when
    // possible. Never with a rounding value: realloc would not keep alignment.
    auto grow = pool->entries.end();
    for (auto it = pool->entries.begin(); it != pool->entries.end(); ++it) {
      const Entry& e = it->second;
      if (e.in_use != 0 || e.capacity < n64 / 2 || e.capacity >= n64) continue;
      if (grow == pool->entries.end() || e.capacity > grow->second.capacity) grow = it;
    }
    if (grow != pool->entries.end()) {
      void* old = grow->first;
      const uint64_t old_capacity = grow->second.capacity;
      void* grown = realloc(old, n);
      if (grown != nullptr) {
        pool->entries.erase(grow);
        pool->entries[grown] = Entry{n64, n64};
        pool->bytes_in_use += n64;
        pool->bytes_held += n64 - old_capacity;
        return grown;
      }
      // realloc failed and left the old buffer alone: fall through to malloc,
      // which reports the failure.
    }
    buffer = CheckAllocated(malloc(n), n);
  }
  pool->entries[buffer] = Entry{n64, n64};
  pool->bytes_in_use += n64;
  pool->bytes_held += n64;
  return buffer;
}

void FreeTensorBuffer(void* buffer, size_t bytes) {
  if (!kTensorBufferPoolEnabled) {
    free(buffer);
    return;
  }
  if (buffer == nullptr) return;
  std::lock_guard<std::mutex> lock(PoolMutex());
  CHECK(g_pool != nullptr) << "Freeing a tensor buffer while no buffer is in use";
  Pool* pool = g_pool;
  auto it = pool->entries.find(buffer);
  CHECK(it != pool->entries.end()) << "Freeing a buffer that is not a tensor buffer";
  CHECK_NE(it->second.in_use, 0u) << "Tensor buffer freed twice";
  // The entry remembers what it handed out, so a rounding value changed in
  // between cannot put the counters out of step.
  (void)bytes;
  pool->bytes_in_use -= it->second.in_use;
  it->second.in_use = 0;
  if (pool->bytes_held > 2 * pool->bytes_in_use && pool->bytes_held != pool->bytes_in_use) {
    TrimFreeEntries(pool);
  }
  if (pool->bytes_in_use == 0) {
    TrimFreeEntries(pool);
    delete pool;
    g_pool = nullptr;
  }
}

void ReleaseFreeTensorBuffers() {
  if (!kTensorBufferPoolEnabled) return;
  std::lock_guard<std::mutex> lock(PoolMutex());
  if (g_pool != nullptr && g_pool->bytes_held != g_pool->bytes_in_use) TrimFreeEntries(g_pool);
}

void SetTensorBufferAlignment(int32_t alignment) {
  CHECK(alignment >= 0 && (alignment & (alignment - 1)) == 0)
      << "The tensor buffer alignment must be 0 or a power of two, not " << alignment;
  std::lock_guard<std::mutex> lock(PoolMutex());
  g_rounding = alignment;
}

namespace internal {

TensorBufferPoolStats GetTensorBufferPoolStats() {
  std::lock_guard<std::mutex> lock(PoolMutex());
  TensorBufferPoolStats stats;
  if (g_pool != nullptr) {
    stats.bytes_in_use = g_pool->bytes_in_use;
    stats.bytes_held = g_pool->bytes_held;
    stats.buffers_held = g_pool->entries.size();
  }
  return stats;
}

}  // namespace internal
}  // namespace tessel
}  // namespace norvane

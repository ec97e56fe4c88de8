/*
 * Finds the calling thread's slot array from the address of a local variable, through a
 * process-wide table keyed by 4096-byte stack page, and falls back to the pthread key on a miss.
 * GetSlots and ReadSlot both go through LookupFast, which probes the first two entries of a line
 * and leaves the rest of the work to GetSlowPath. An entry's page goes from free to filling to a
 * page number; the array is stored before the page is released, so a reader that matches the page
 * also sees the array. When a thread ends, the guard slot's destructor empties the entries that
 * hold its array.
 */
#include "base/thread_support_per_thread.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "base/logging.h"
#include "base/per_thread.h"

namespace base {
namespace {

struct CacheEntry {
  std::atomic<int64_t> page{0};  // 0: free, 1: being filled
  std::atomic<void*> array{nullptr};
};

// With 8-byte pointers, four 16-byte entries fill the 64 bytes exactly, so probing a line touches
// one hardware cache line.
struct alignas(64) CacheLine {
  CacheEntry entries[PerThread::kEntriesPerLine];
};

CacheLine g_cache[PerThread::kCacheLines];

constexpr int64_t kFreePage = 0;
constexpr int64_t kFillingPage = 1;

void ClearCacheEntriesFor(void* array) {
  for (CacheLine& line : g_cache) {
    for (CacheEntry& e : line.entries) {
      if (e.array.load(std::memory_order_relaxed) != array) continue;
      int64_t page = e.page.load(std::memory_order_acquire);
      // 0 and 1 are states rather than stack pages, so an entry that is free or that another
      // thread is filling is left alone.
      if (page <= kFillingPage) continue;
      // Mark the entry as being filled while it is emptied, so that no reader
      // pairs the old page with a cleared array.
      if (e.page.compare_exchange_strong(page, kFillingPage, std::memory_order_acq_rel)) {
        e.array.store(nullptr, std::memory_order_relaxed);
        e.page.store(kFreePage, std::memory_order_release);
      }
    }
  }
}

// A slot whose word is the thread's own array while the array is cached: its
// destructor, run when the thread ends and before the array is freed, drops
// the cache entries, so that a later thread on the same stack pages never
// finds a freed array.
const int kCacheGuardSlot = ::PerThread::AllocateSlot(&ClearCacheEntriesFor);

void* LookupFast(bool create) {
  // The address of this local stands for the current stack page. A thread whose calls reach
  // several pages can get an entry for each, all holding the same array.
  char local;
  const uintptr_t address = reinterpret_cast<uintptr_t>(&local);
  const int64_t page = PerThread::PageOf(address);
  const int line = PerThread::LineOf(address);
  CacheEntry* entries = g_cache[line].entries;
  for (int i = 0; i < 2; ++i) {
    if (entries[i].page.load(std::memory_order_acquire) == page) {
      void* array = entries[i].array.load(std::memory_order_relaxed);
      if (array != nullptr) return array;
    }
  }
  return PerThread::GetSlowPath(create, 2, page, line);
}

}  // namespace

int64_t PerThread::PageOf(uintptr_t address) {
  return static_cast<int64_t>(static_cast<intptr_t>(address) >> 12);
}

int PerThread::LineOf(uintptr_t address) {
  const uint64_t page = static_cast<uint64_t>(PageOf(address));
  return static_cast<int>(((page + (address >> 17)) >> 6) % kCacheLines);
}

bool PerThread::IsCached(int line, int64_t page) {
  for (const CacheEntry& e : g_cache[line].entries) {
    if (e.page.load(std::memory_order_acquire) == page) return true;
  }
  return false;
}

void PerThread::InitKey() { ::PerThread::InitKey(); }

int PerThread::AllocateSlot(SlotDestructor destructor) {
  const int slot = ::PerThread::AllocateSlot(destructor);
  CHECK(slot >= 0) << "out of per-thread slots";
  return slot * static_cast<int>(kSlotBytes);
}

void* PerThread::GetSlowPath(bool create, int first, int64_t page, int line) {
  CacheEntry* entries = g_cache[line].entries;
  // LookupFast passes 2 because it has already probed entries 0 and 1.
  for (int i = first; i < kEntriesPerLine; ++i) {
    if (entries[i].page.load(std::memory_order_acquire) == page) {
      void* array = entries[i].array.load(std::memory_order_relaxed);
      if (array != nullptr) return array;
    }
  }
  InitKey();
  CacheEntry* free_entry = nullptr;
  for (int i = 0; i < kEntriesPerLine; ++i) {
    if (entries[i].page.load(std::memory_order_acquire) == kFreePage) {
      free_entry = &entries[i];
      break;
    }
  }
  void* array = pthread_getspecific(::PerThread::key());
  if (array == nullptr && create) {
    array = ::PerThread::Slots();
    CHECK(array != nullptr) << "SetSlowPathTLS(data)";
  }
  // Page 1 equals the filling marker, so a stack there would match entries that are only half
  // written.
  CHECK(page != kFillingPage) << "PerThread can't tolerate using page frame 1 in a stack";
  if (free_entry != nullptr && array != nullptr) {
    int64_t expected = kFreePage;
    // Another thread may have claimed the entry since the scan; the exchange then fails and the
    // array is returned without being cached.
    if (free_entry->page.compare_exchange_strong(expected, kFillingPage,
                                                 std::memory_order_acq_rel)) {
      static_cast<void**>(array)[kCacheGuardSlot] = array;
      free_entry->array.store(array, std::memory_order_relaxed);
      free_entry->page.store(page, std::memory_order_release);
    }
  }
  return array;
}

void** PerThread::GetSlots(int offset) {
  char* array = static_cast<char*>(LookupFast(true));
  return reinterpret_cast<void**>(array + offset);
}

void* PerThread::ReadSlot(int offset) {
  char* array = static_cast<char*>(LookupFast(false));
  if (array == nullptr) return nullptr;
  return *reinterpret_cast<void**>(array + offset);
}

}  // namespace base

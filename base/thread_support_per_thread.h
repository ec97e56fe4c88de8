// Fast lookups of the per-thread slots of base/per_thread.h: a slot is
// addressed by its byte offset (slot number * pointer size) in the thread's
// array.
// Lookups go through a process-wide cache from stack page to slot array, so
// the usual lookup is two loads and no call into the threading library; this
// also makes the reading form usable inside signal handlers.
#ifndef BASE_THREAD_SUPPORT_PER_THREAD_H_
#define BASE_THREAD_SUPPORT_PER_THREAD_H_

#include <stddef.h>
#include <stdint.h>

namespace base {

class PerThread {
 public:
  static constexpr int kNumSlots = 512;
  // The slots of base/per_thread.h are pointers: 4 bytes on 32-bit ARM.
  static constexpr size_t kSlotBytes = sizeof(void*);
  static constexpr size_t kArrayBytes = kNumSlots * kSlotBytes;
  static constexpr int kCacheLines = 1024;
  static constexpr int kEntriesPerLine = 4;

  using SlotDestructor = void (*)(void* value);

  // The base library's thread key (::PerThread::InitKey).
  static void InitKey();

  // ::PerThread::AllocateSlot, as a byte offset. Running out of slots is fatal.
  static int AllocateSlot(SlotDestructor destructor);

  // The address of the calling thread's slot at `offset`, creating the
  // thread's array when it has none. Never null.
  static void** GetSlots(int offset);

  // The word stored in the calling thread's slot at `offset`, or null when the
  // thread has no array (none is created). Async-signal-safe.
  static void* ReadSlot(int offset);

  // The slow path of both lookups: checks entries `first` to 3 of cache line
  // `line` for `page`, then reads the thread key, creating the array when
  // `create`, and caches it in a free entry of the line if one is left.
  // Returns the array, or null when the thread has none and !create.
  static void* GetSlowPath(bool create, int first, int64_t page, int line);

  // The page and cache line that the lookup of the calling thread would use
  // for a local variable at `address`; exposed for tests of the cache.
  static int64_t PageOf(uintptr_t address);
  static int LineOf(uintptr_t address);
  // Whether line `line` holds an entry for `page`.
  static bool IsCached(int line, int64_t page);
};

}  // namespace base

#endif  // BASE_THREAD_SUPPORT_PER_THREAD_H_

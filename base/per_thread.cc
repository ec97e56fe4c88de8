#include "base/per_thread.h"

#include <string.h>

#include "absl/base/const_init.h"
#include "absl/base/internal/low_level_alloc.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/spinlock.h"

namespace {

constexpr int kMaxDestructorRounds = 4;

pthread_key_t per_thread_key = 0;

// A spin lock rather than a mutex: it needs no constructor, so slots can be
// reserved from other static initialisers in any order.
absl::base_internal::SpinLock destructor_lock(absl::kConstInit,
                                              absl::base_internal::SCHEDULE_KERNEL_ONLY);
PerThread::Destructor destructors[PerThread::kPerThreadSlots];  // Under destructor_lock.
bool slot_in_use[PerThread::kPerThreadSlots];                   // Under destructor_lock.

const bool key_created = (PerThread::InitKey(), true);

}  // namespace

void PerThread::InitKey() {
  while (per_thread_key == 0) {
    if (pthread_key_create(&per_thread_key,
                           [](void* v) { PerThread::KeyDest(reinterpret_cast<void**>(v)); }) != 0) {
      ABSL_RAW_LOG(FATAL, "Check %s failed: %s",
                   "pthread_key_create(&per_thread_key, [](void* v) { "
                   "PerThread::KeyDest(reinterpret_cast<void **>(v)); }) == 0",
                   "");
    }
    // 0 marks "not created yet", so a key numbered 0 is left unused and
    // another one is created.
  }
}

void PerThread::KeyDest(void** slots) {
  if (slots == nullptr) return;
  Destructor local[kPerThreadSlots];
  {
    absl::base_internal::SpinLockHolder holder(&destructor_lock);
    memcpy(local, destructors, sizeof(local));
  }
  // The thread library cleared the key's value before calling us; put it back
  // so that the destructors still find this thread's slots.
  pthread_setspecific(per_thread_key, slots);
  for (int round = 0; round < kMaxDestructorRounds; ++round) {
    bool ran = false;
    for (int i = 0; i < kPerThreadSlots; ++i) {
      void* value = slots[i];
      if (value == nullptr || local[i] == nullptr) continue;
      slots[i] = nullptr;
      local[i](value);
      ran = true;
    }
    if (!ran) break;
  }
  pthread_setspecific(per_thread_key, nullptr);
  absl::base_internal::LowLevelAlloc::Free(slots);
}

int PerThread::AllocateSlot(Destructor destructor) {
  absl::base_internal::SpinLockHolder holder(&destructor_lock);
  for (int i = 0; i < kPerThreadSlots; ++i) {
    if (slot_in_use[i]) continue;
    slot_in_use[i] = true;
    destructors[i] = destructor;
    return i;
  }
  return -1;
}

void** PerThread::Slots() {
  // A static initialiser elsewhere may get here before ours has run.
  if (per_thread_key == 0) InitKey();
  (void)key_created;
  void** slots = static_cast<void**>(pthread_getspecific(per_thread_key));
  if (slots != nullptr) return slots;
  const size_t bytes = sizeof(void*) * kPerThreadSlots;
  slots = static_cast<void**>(absl::base_internal::LowLevelAlloc::Alloc(bytes));
  if (slots == nullptr) return nullptr;
  memset(slots, 0, bytes);
  if (pthread_setspecific(per_thread_key, slots) != 0) {
    absl::base_internal::LowLevelAlloc::Free(slots);
    return nullptr;
  }
  return slots;
}

pthread_key_t PerThread::key() { return per_thread_key; }

/*
 * Tracks registered threads so that a walker can visit their records while other threads start and
 * exit. RegisterCurrentThread pushes a record onto a lock-free stack without taking the mutex;
 * walkers and exiting threads later move that stack into a circular list under the mutex. The
 * record also sits in a per-thread slot, whose cleanup function unlinks and frees it. A busy count
 * keeps a record linked while a visitor uses it with the mutex released.
 */
#include "thread/live_thread.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "absl/base/internal/raw_logging.h"
#include "absl/synchronization/internal/create_thread_identity.h"
#include "base/logging.h"
#include "base/thread_support_per_thread.h"

namespace thread {
namespace internal {
namespace {

struct Registry {
  std::atomic<LiveThread*> pending{nullptr};
  std::mutex mu;
  LiveThread sentinel;  // circular list head
  uint64_t generation = 0;

  Registry() { sentinel.prev = sentinel.next = &sentinel; }

  // Moves pending records into the list. Needs `mu`.
  void AbsorbPendingLocked() {
    // Taking the whole stack in one exchange lets concurrent registrations start a new one. The
    // acquire side pairs with the release in RegisterCurrentThread, so the records' fields are
    // visible here.
    LiveThread* stack = pending.exchange(nullptr, std::memory_order_acq_rel);
    // The stack is newest first; reverse it so the list keeps start order.
    LiveThread* ordered = nullptr;
    while (stack != nullptr) {
      LiveThread* next = stack->next_pending;
      stack->next_pending = ordered;
      ordered = stack;
      stack = next;
    }
    for (LiveThread* r = ordered; r != nullptr; r = r->next_pending) {
      // Generations rise in list order, so a walk can tell which records joined after it began:
      // threads started as A, B, C get 1, 2, 3 in a fresh registry.
      r->generation = ++generation;
      r->prev = sentinel.prev;
      r->next = &sentinel;
      sentinel.prev->next = r;
      sentinel.prev = r;
    }
  }
};

Registry& GetRegistry() {
  // Never deleted, so a thread that exits late in process shutdown still finds the registry.
  static Registry* registry = new Registry;
  return *registry;
}

void Unregister(LiveThread* record) {
  Registry& registry = GetRegistry();
  // A walker holds the record busy while it uses it without the mutex, and
  // needs the mutex to move on; so wait for it outside the mutex.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(registry.mu);
      // The record may still be on the pending stack without list links, so it must be absorbed
      // before it can be unlinked.
      registry.AbsorbPendingLocked();
      if (record->busy.load(std::memory_order_acquire) == 0) {
        record->prev->next = record->next;
        record->next->prev = record->prev;
        record->prev = record->next = nullptr;
        break;
      }
    }
    sched_yield();
  }
}

void DestroyRecord(void* value) {
  LiveThread* record = static_cast<LiveThread*>(value);
  Unregister(record);
  free(record->name);
  free(record->name_prefix);
  if (record->alt_stack != nullptr) {
    stack_t disable;
    memset(&disable, 0, sizeof(disable));
    disable.ss_flags = SS_DISABLE;
    // Disabled before munmap, so that no later signal is delivered onto unmapped memory.
    if (sigaltstack(&disable, nullptr) != 0) {
      ABSL_RAW_LOG(
          ERROR,
          "Disabling alternate signal stack failed: %s.  We may be executing on it; leaking it.",
          strerror(errno));
    } else if (munmap(record->alt_stack, record->alt_stack_size) != 0) {
      ABSL_RAW_LOG(FATAL, "munmap(alt_signal_stack_addr_, alt_signal_stack_size_)");
    }
  }
  delete record;
}

int LiveThreadSlot() {
  static const int slot = base::PerThread::AllocateSlot(&DestroyRecord);
  return slot;
}
const int kLiveThreadSlotAtLoad = LiveThreadSlot();

}  // namespace

LiveThread* RegisterCurrentThread(const char* prefix, void* const* creator_stack, int creator_depth,
                                  void* alt_stack, size_t alt_stack_size) {
  (void)kLiveThreadSlotAtLoad;
  void** slot = base::PerThread::GetSlots(LiveThreadSlot());
  RAW_CHECK_AS(*slot == nullptr, "static_cast<LiveThread*>(__null) == live_thread_holder->get()");
  LiveThread* record = new LiveThread;
  record->handle = pthread_self();
  record->tid = static_cast<pid_t>(syscall(SYS_gettid));
  record->identity = absl::synchronization_internal::GetOrCreateCurrentThreadIdentity();
  const char* prefix_to_use = (prefix != nullptr && prefix[0] != '\0') ? prefix : "unnamed";
  record->name_prefix = strdup(prefix_to_use);
  RAW_CHECK_AS(record->name_prefix != nullptr, "static_cast<char*>(__null) != name_prefix_");
  RAW_CHECK_AS(
      asprintf(&record->name, "%s/%lld", prefix_to_use, static_cast<long long>(record->tid)) != -1,
      "-1 != asprintf(&name_, \"%s/%lld\", prefix_to_use, static_cast<long long>(thread_id_))");
  // The record takes the stack over: DestroyRecord passes this address and size to munmap, so they
  // must describe a mapping.
  record->alt_stack = alt_stack;
  record->alt_stack_size = alt_stack_size;
  record->creator_depth = creator_depth < 32 ? creator_depth : 32;
  for (int i = 0; i < record->creator_depth; ++i) record->creator_stack[i] = creator_stack[i];

  Registry& registry = GetRegistry();
  LiveThread* head = registry.pending.load(std::memory_order_relaxed);
  // A failed exchange reloads head, so next_pending is set again on each try. The release on
  // success publishes the fields filled in above.
  do {
    record->next_pending = head;
  } while (!registry.pending.compare_exchange_weak(head, record, std::memory_order_release,
                                                   std::memory_order_relaxed));
  *slot = record;
  return record;
}

LiveThread* CurrentLiveThread() {
  return static_cast<LiveThread*>(base::PerThread::ReadSlot(kLiveThreadSlotAtLoad));
}

int WalkLiveThreads(bool try_lock, const std::function<void(LiveThread*)>& visit) {
  Registry& registry = GetRegistry();
  std::unique_lock<std::mutex> lock(registry.mu, std::defer_lock);
  if (try_lock) {
    if (!lock.try_lock()) return -1;
  } else {
    lock.lock();
  }
  registry.AbsorbPendingLocked();
  // Other threads can absorb new records while visit runs unlocked. This limit skips them, so a
  // steady stream of new threads does not prolong the visiting.
  const uint64_t walk_generation = registry.generation;
  int visited = 0;
  for (LiveThread* r = registry.sentinel.next; r != &registry.sentinel;) {
    if (r->generation > walk_generation) {
      r = r->next;
      continue;
    }
    // A count rather than a flag, since several walks can hold the same record at once. It is
    // raised under the mutex, so Unregister cannot unlink the record between the choice and the
    // mark.
    r->busy.fetch_add(1, std::memory_order_acq_rel);
    lock.unlock();
    visit(r);
    ++visited;
    lock.lock();
    // Still busy until here, so `r` is still linked.
    r->busy.fetch_sub(1, std::memory_order_acq_rel);
    r = r->next;
  }
  return visited;
}

}  // namespace internal
}  // namespace thread

// The registry of live library threads: one record per running Thread,
// created and registered by the thread itself and removed when it exits.
// Registration is lock-free (a push on a stack of pending records); walks and
// removals take the registry mutex. A walk visits only threads that were
// registered when it began, and holds each record busy while it uses it, so
// the record stays valid even though the mutex is released meanwhile.
#ifndef THREAD_LIVE_THREAD_H_
#define THREAD_LIVE_THREAD_H_

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <functional>

namespace thread {
namespace internal {

struct LiveThread {
  pthread_t handle{};
  pid_t tid = 0;
  void* identity = nullptr;     // the thread's abseil thread identity
  char* name_prefix = nullptr;  // "unnamed" when the thread has no prefix
  char* name = nullptr;         // "<prefix>/<tid>"
  void* alt_stack = nullptr;    // alternate signal stack, when installed
  size_t alt_stack_size = 0;
  void* creator_stack[32];
  int creator_depth = 0;

  // Registry bookkeeping.
  LiveThread* next_pending = nullptr;
  LiveThread* prev = nullptr;
  LiveThread* next = nullptr;
  uint64_t generation = 0;
  std::atomic<int64_t> busy{0};
};

// Builds the calling thread's record (names from `prefix`, may be empty),
// registers it and stores it in the thread's live-thread slot, whose
// destructor unregisters and frees it at thread exit. A thread that already
// has a record is fatal.
LiveThread* RegisterCurrentThread(const char* prefix, void* const* creator_stack, int creator_depth,
                                  void* alt_stack, size_t alt_stack_size);

// The calling thread's record, or null. Lock-free; usable in signal handlers.
LiveThread* CurrentLiveThread();

// Calls `visit` for every record registered before the walk began, in
// registration order, each held busy and without the registry mutex.
// With `try_lock`, returns -1 at once when the mutex is taken. Otherwise
// returns the number of records visited.
int WalkLiveThreads(bool try_lock, const std::function<void(LiveThread*)>& visit);

}  // namespace internal
}  // namespace thread

#endif  // THREAD_LIVE_THREAD_H_

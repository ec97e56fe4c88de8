// The module initialiser "malloc_memory_release_thread": a background thread
// that hands freed memory back to the system at a fixed rate. The process's
// malloc here keeps no such pool (both calls of the loop do nothing), and a
// library that never runs its module initialisers never starts it.
#include <unistd.h>

#include "absl/time/clock.h"
#include "base/calyrainit.h"
#include "base/commandlineflags.h"
#include "thread/callback.h"
#include "thread/thread.h"

namespace thread {
namespace memory_release_settings {
bool release_thread_switch = true;
int32_t release_rate = 1048576;  // bytes per second
}  // namespace memory_release_settings

namespace {

ClosureThread* g_releaser = nullptr;  // lives as long as the process

void ReleaseFreeMemory(int64_t bytes) { (void)bytes; }

void ReleaseLoop() {
  double last = absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch());
  for (;;) {
    const double now = absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch());
    const int64_t bytes =
        static_cast<int64_t>((now - last) * memory_release_settings::release_rate);
    last = now;
    if (bytes > 0) ReleaseFreeMemory(bytes);
    sleep(1);
  }
}

void StartMemoryReleaser() {
  if (!memory_release_settings::release_thread_switch ||
      memory_release_settings::release_rate < 1) {
    return;
  }
  base::SetFlagValueByName("tcmalloc_release_rate", "0.0", base::kSetValueIfDefault);
  g_releaser =
      new ClosureThread(ThreadOptions(), "MemoryReleaser", NewPermanentCallback(&ReleaseLoop));
  g_releaser->Start();
}

}  // namespace
}  // namespace thread

REGISTER_MODULE_INITIALIZER(malloc_memory_release_thread, thread::StartMemoryReleaser())

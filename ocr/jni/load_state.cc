// Shared state that libocr sets up when it is loaded, beyond what each unit's
// own initialisers make: the loading thread's live-thread record. The thread
// library names the threads it starts itself; the thread that loads the
// library (a Java thread, or a test's main thread) gets the record "main/<tid>"
// so that stack dumps and the exit watchdog can name it too.
#include "thread/live_thread.h"

namespace {

struct LoadingThreadRecord {
  LoadingThreadRecord() {
    // A second copy of these units in one binary must not register twice.
    if (thread::internal::CurrentLiveThread() == nullptr) {
      thread::internal::RegisterCurrentThread("main", nullptr, 0, nullptr, 0);
    }
  }
};
const LoadingThreadRecord loading_thread_record;

}  // namespace

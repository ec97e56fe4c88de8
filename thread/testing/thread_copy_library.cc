// A shared library that carries its own copy of the thread core, as the
// resampling and image libraries do. Its one export drives that copy.
#include <atomic>
#include <memory>
#include <string>

#include "absl/synchronization/notification.h"
#include "thread/live_thread.h"
#include "thread/thread.h"

namespace {

class ParkedThread : public Thread {
 public:
  explicit ParkedThread(const std::string& prefix) : Thread(Options(), prefix) {}
  absl::Notification started;
  absl::Notification release;

 protected:
  void Run() override {
    started.Notify();
    release.WaitForNotification();
  }

 private:
  static ThreadOptions Options() {
    ThreadOptions options;
    options.set_joinable(true);
    return options;
  }
};

std::unique_ptr<ParkedThread> g_parked;

}  // namespace

// op 1: start a parked thread named `prefix`; op 2: count live threads of
// this copy whose prefix is `prefix`; op 3: release and join the parked thread.
extern "C" __attribute__((visibility("default"))) int thread_copy_entry(int op,
                                                                        const char* prefix) {
  switch (op) {
    case 1:
      g_parked = std::make_unique<ParkedThread>(prefix);
      g_parked->Start();
      g_parked->started.WaitForNotification();
      return 0;
    case 2: {
      int count = 0;
      const std::string want(prefix);
      thread::internal::WalkLiveThreads(false, [&](thread::internal::LiveThread* t) {
        if (want == t->name_prefix) ++count;
      });
      return count;
    }
    case 3:
      if (g_parked == nullptr) return -1;
      g_parked->release.Notify();
      g_parked->Join();
      g_parked.reset();
      return 0;
    default:
      return -1;
  }
}

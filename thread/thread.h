// Thread: the library's thread object over POSIX threads. Configure it with
// ThreadOptions and a name prefix, Start it once, and Join it once if it is
// joinable. A detached thread's object must outlive its body.
//
// Every running library thread is listed in a process-wide registry of live
// threads (full name "<prefix>/<kernel tid>", or "unnamed/<tid>"), which stack
// dumps and watchdogs walk. The first Start in the process also starts two
// background threads: an exit-hang guard that kills a process whose exit
// hangs for 30 seconds, and a ticker that aborts the process when a registered
// thread has died without unregistering.
#ifndef THREAD_THREAD_H_
#define THREAD_THREAD_H_

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "absl/strings/string_view.h"
#include "thread/thread_options.h"

class Closure;

class Thread {
 public:
  // Default options, no name prefix.
  Thread();
  // An invalid prefix is logged at ERROR and kept.
  Thread(const ThreadOptions& options, const std::string& name_prefix);
  // Logs at ERROR when a started joinable thread was not joined; never stops
  // the thread.
  virtual ~Thread();

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Only before Start; the prefix must be valid (both fatal otherwise).
  void SetNamePrefix(const std::string& name_prefix);
  // Option setters used by thread pools; only meaningful before Start.
  void SetStackSize(int64_t bytes) { options_.set_stack_size(bytes); }
  void SetPriority(int32_t priority) { options_.set_priority(priority); }
  void SetNiceLevel(int32_t level) { options_.set_nice_level(level); }

  // Creates the thread, which calls Run. A second call is fatal. Creation
  // failures are fatal, except that a refused real-time scheduling request is
  // logged and retried once with normal scheduling.
  void Start();

  // Waits for a joinable, started thread to finish (fatal otherwise).
  void Join();

  const ThreadOptions& options() const { return options_; }
  const std::string& name_prefix() const { return name_prefix_; }
  // The POSIX handle; valid after Start.
  pthread_t handle() const { return handle_; }

  // A-Z, a-z, 0-9, '-' and '_', not starting with a digit; empty is valid.
  static bool IsValidThreadNamePrefix(absl::string_view prefix);

  // The stack size Start asks for with `options`, in bytes.
  static size_t StackSizeFor(const ThreadOptions& options);

 protected:
  // The thread's body.
  virtual void Run() = 0;

 private:
  static void* ThreadBody(void* arg);

  pthread_t handle_{};
  sem_t tid_set_sem_;
  bool created_ = false;
  bool needs_join_ = false;
  void* creator_stack_[32];
  int creator_depth_ = 0;
  std::string name_prefix_;
  ThreadOptions options_;
  void* subcontainer_ = nullptr;  // always null here
};

// A Thread whose body runs a Closure it owns (deleted with the thread; a
// repeatable closure therefore belongs to the thread).
class ClosureThread : public Thread {
 public:
  explicit ClosureThread(Closure* closure);
  ClosureThread(const ThreadOptions& options, const std::string& name_prefix, Closure* closure);
  ~ClosureThread() override;

 protected:
  void Run() override;

 private:
  Closure* closure_;
};

namespace thread {
namespace internal {

// The function Start uses to create threads (pthread_create by default).
// Tests replace it to provoke creation failures; null restores the default.
using ThreadCreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
void SetThreadCreateFunctionForTesting(ThreadCreateFunction function);

}  // namespace internal
}  // namespace thread

#endif  // THREAD_THREAD_H_

// Stack dumps of library threads. A thread's stack can only be read by the
// thread itself, so the dumper sends it signal 30; the handler captures its
// stack into a shared request record and posts a semaphore. The handler is
// installed at the first thread start only when the "stackdump" module may
// claim signal 30 (base/thread_support_signals.h); when it may not, only the
// calling thread's own stack can be captured.
#ifndef THREAD_STACK_DUMP_H_
#define THREAD_STACK_DUMP_H_

#include <stddef.h>

#include <functional>

#include "thread/live_thread.h"

// Receives the text of a dump.
class ThreadStackWriter {
 public:
  virtual ~ThreadStackWriter() = default;
  virtual void Write(const char* data, size_t size) = 0;
};

// Writes to standard error.
class StderrThreadStackWriter : public ThreadStackWriter {
 public:
  void Write(const char* data, size_t size) override;
};

namespace thread {

constexpr int kStackDumpSignal = 30;

// What was captured of one thread.
struct CapturedStack {
  void* frames[32];
  int depth = 0;
  void* pc = nullptr;
  char status[1000] = {0};
};

// Installs the signal-30 handler and the dump-all hook, once per process,
// when signal 30 may be claimed. Thread::Start calls it.
void InstallStackDumpHandler();
bool StackDumpHandlerInstalled();

// Captures the stack of `target`: directly for the calling thread itself,
// else through the signal, waiting at most `wait_ms`. Returns whether a stack
// was captured (always false for another thread without the handler).
bool CaptureThreadStack(internal::LiveThread* target, int wait_ms, CapturedStack* out);

// Formats one thread's report (header, status line, frames, creator stack)
// to `writer`; `captured` null means nothing was captured.
void FormatThreadStack(const internal::LiveThread& thread, const CapturedStack* captured,
                       ThreadStackWriter* writer);

struct StackDumpOptions {
  ThreadStackWriter* writer = nullptr;
  // Visits only threads for which it returns true; null visits all.
  std::function<bool(const internal::LiveThread&)> filter;
  int wait_ms = 10;
  bool try_lock = false;
};

// Captures and writes every live thread accepted by the filter, one request
// at a time. Returns the number of visited threads whose stack was not
// captured, or -1 when the registry or the dump was busy in try-lock mode.
int DumpThreadStacks(const StackDumpOptions& options);

// The dump-all hook: all threads to the log at WARNING, with 10 ms per thread
// and try-locking, then "---- no stack trace for %d threads ----" when some
// were missed, then the process memory map. Returns at once while another
// dump runs.
void DumpAllThreads();

// The hook the process's failure handling calls to dump every thread's
// stack; set by InstallStackDumpHandler, null until then.
using DumpAllThreadsFunction = void (*)();
extern DumpAllThreadsFunction DumpAllThreadsHook;

}  // namespace thread

#endif  // THREAD_STACK_DUMP_H_

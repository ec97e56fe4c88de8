/*
 * Collects the stacks of registered threads and writes them as text. A dump takes g_dump_mutex,
 * walks the live threads and, for each one, calls CaptureThreadStack and then FormatThreadStack.
 * To capture another thread, it opens the single shared request, signals the target and waits on
 * the semaphore while HandleStackDumpSignal, running in the target, fills the caller's buffer. The
 * spin lock guards the request fields, and the done flag, not the semaphore, tells whether the
 * capture succeeded.
 */
#include "thread/stack_dump.h"

#include <errno.h>
#include <semaphore.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "absl/debugging/stacktrace.h"
#include "absl/debugging/symbolize.h"
#include "base/logging.h"
#include "base/thread_support_proc_files.h"
#include "base/thread_support_signals.h"
#include "thread/execution_context.h"

void StderrThreadStackWriter::Write(const char* data, size_t size) {
  // Carries on after partial writes and interrupted calls; on another error or a zero return the
  // rest of the text is dropped.
  while (size > 0) {
    const ssize_t n = write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

namespace thread {

DumpAllThreadsFunction DumpAllThreadsHook = nullptr;

namespace stack_dump_settings {
// The symbolised form prints one frame per line with its symbol; the compact
// form packs bare addresses into lines of at most 79 columns.
bool symbolize = true;
}  // namespace stack_dump_settings

namespace {

class LogWarningThreadStackWriter : public ThreadStackWriter {
 public:
  // LOG ends the line itself, so trailing newlines are stripped to avoid blank lines.
  void Write(const char* data, size_t size) override {
    std::string text(data, size);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    LOG(WARNING) << text;
  }
};

// The one open capture request. Only the spin lock, the semaphore and
// lock-free lookups are used by the signal handler.
struct Request {
  std::atomic_flag spin = ATOMIC_FLAG_INIT;
  bool open = false;
  CapturedStack* buffer = nullptr;
  internal::LiveThread* target = nullptr;
  bool done = false;
  sem_t sem;
  std::atomic<bool> installed{false};
};

Request g_request;
std::mutex g_dump_mutex;
std::once_flag g_install_once;

void SpinLock() {
  while (g_request.spin.test_and_set(std::memory_order_acquire)) {
  }
}
void SpinUnlock() { g_request.spin.clear(std::memory_order_release); }

void CopyStatus(CapturedStack* out) {
  out->status[0] = '\0';
  const ExecutionContext* context = ExecutionContext::PeekCurrent();
  if (context == nullptr || context->status_text() == nullptr) return;
  strncpy(out->status, context->status_text(), sizeof(out->status) - 1);
  // strncpy adds no terminator when the text has 999 bytes or more.
  out->status[sizeof(out->status) - 1] = '\0';
}

void* ProgramCounter(const void* ucontext) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#elif defined(__arm__)
  return reinterpret_cast<void*>(uc->uc_mcontext.arm_pc);
#else
  (void)uc;
  return nullptr;
#endif
}

void HandleStackDumpSignal(int, siginfo_t*, void* ucontext) {
  // The interrupted code may be about to read errno, which the calls here can change.
  const int saved_errno = errno;
  internal::LiveThread* self = internal::CurrentLiveThread();
  if (self != nullptr) {
    SpinLock();
    // A signal handled after its request timed out finds the request closed or aimed at another
    // thread, and must then leave the buffer alone.
    if (g_request.open && g_request.target == self) {
      CapturedStack* out = g_request.buffer;
      out->depth = absl::GetStackTraceWithContext(out->frames, 32, 0, ucontext, nullptr);
      out->pc = ProgramCounter(ucontext);
      CopyStatus(out);
      g_request.done = true;
    }
    SpinUnlock();
    // Posted even when nothing was captured: the waiter rechecks done, and leftover posts are
    // drained before the next signal is sent.
    sem_post(&g_request.sem);
  }
  errno = saved_errno;
}

void Install() {
  if (!base::ShouldInstallSignalHandler("stackdump", kStackDumpSignal)) return;
  // The semaphore must exist before sigaction, since the handler may run as soon as it is
  // installed.
  sem_init(&g_request.sem, 0, 0);
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_sigaction = &HandleStackDumpSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  if (base::SignalNeedsAlternateStack(kStackDumpSignal)) action.sa_flags |= SA_ONSTACK;
  // Other signals are held back while the handler runs, apart from the fault, abort, termination,
  // profiling and trap signals removed below.
  sigfillset(&action.sa_mask);
  for (int s : {SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS, SIGTERM, SIGPROF, SIGTRAP}) {
    sigdelset(&action.sa_mask, s);
  }
  if (sigaction(kStackDumpSignal, &action, nullptr) != 0) return;
  g_request.installed.store(true, std::memory_order_release);
  DumpAllThreadsHook = &DumpAllThreads;
}

void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* out, const char* format, ...) {
  char buf[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  out->append(buf);
}

void AppendSymbolizedFrame(std::string* out, const char* label, void* pc) {
  char symbol[512];
  // Return addresses point after the call; look up the call itself.
  const char* name = "(unknown)";
  if (absl::Symbolize(static_cast<char*>(pc) - 1, symbol, sizeof(symbol))) name = symbol;
  Append(out, "    %s@ %18p  %s\n", label, pc, name);
}

}  // namespace

void InstallStackDumpHandler() { std::call_once(g_install_once, &Install); }

bool StackDumpHandlerInstalled() { return g_request.installed.load(std::memory_order_acquire); }

// Callers must take turns, as there is only one request; both dump functions do so through
// g_dump_mutex. A null target passed by a thread without a record also means the calling thread,
// because both pointers are then null.
bool CaptureThreadStack(internal::LiveThread* target, int wait_ms, CapturedStack* out) {
  if (target == internal::CurrentLiveThread() ||
      (target != nullptr && pthread_equal(target->handle, pthread_self()))) {
    out->depth = absl::GetStackTrace(out->frames, 32, 1);
    out->pc = nullptr;
    CopyStatus(out);
    return true;
  }
  if (target == nullptr || !StackDumpHandlerInstalled()) return false;
  SpinLock();
  g_request.open = true;
  g_request.buffer = out;
  g_request.target = target;
  g_request.done = false;
  SpinUnlock();
  // Stale posts from an earlier request that timed out must not end this one.
  while (sem_trywait(&g_request.sem) == 0) {
  }
  pthread_kill(target->handle, kStackDumpSignal);
  struct timespec deadline;
  // sem_timedwait measures its deadline against this clock. With wait_ms 1250 and tv_nsec at
  // 900000000, the sum is 1 s and 1150000000 ns more, which the carry below turns into 2 s and
  // 150000000 ns, as tv_nsec must stay below one second.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += wait_ms / 1000;
  deadline.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // A post or an interrupted wait only leads to another look at done. Signal 0 delivers nothing
  // and just tests whether the target can still be signalled, so the loop ends early when it
  // cannot.
  for (;;) {
    SpinLock();
    const bool done = g_request.done;
    SpinUnlock();
    if (done || pthread_kill(target->handle, 0) != 0) break;
    if (sem_timedwait(&g_request.sem, &deadline) != 0 && errno == ETIMEDOUT) break;
  }
  SpinLock();
  // Read again, since the handler may have finished after the wait gave up. Closing the request in
  // the same hold of the lock keeps a late handler from writing to a buffer the caller may already
  // have left.
  const bool done = g_request.done;
  g_request.open = false;
  g_request.buffer = nullptr;
  g_request.target = nullptr;
  SpinUnlock();
  return done;
}

void FormatThreadStack(const internal::LiveThread& thread, const CapturedStack* captured,
                       ThreadStackWriter* writer) {
  // Built up whole and passed on in one Write, so that the log writer makes a single entry of it.
  std::string out;
  Append(&out, "--- Thread %lx (name: %s) stack: ---\n", static_cast<unsigned long>(thread.handle),
         thread.name != nullptr ? thread.name : "");
  Append(&out, "status: %s\n",
         captured != nullptr ? captured->status : "could not fetch stack trace");
  if (captured != nullptr) {
    if (stack_dump_settings::symbolize) {
      if (captured->pc != nullptr) AppendSymbolizedFrame(&out, "PC: ", captured->pc);
      for (int i = 0; i < captured->depth; ++i) {
        AppendSymbolizedFrame(&out, "", captured->frames[i]);
      }
    } else {
      std::string line;
      if (captured->pc != nullptr) {
        Append(&line, "  PC: %p", captured->pc);
      } else {
        line = "     ";
      }
      for (int i = 0; i < captured->depth; ++i) {
        char word[32];
        snprintf(word, sizeof(word), " %p", captured->frames[i]);
        // Five spaces and four words of 15 characters, such as a space and 0x7f0000001234, make
        // 65; a fifth would reach 80, so it starts a new line.
        if (line.size() + strlen(word) > 79) {
          out += line + "\n";
          line = "     ";
        }
        line += word;
      }
      out += line + "\n";
    }
  }
  if (thread.creator_depth > 0) {
    out += stack_dump_settings::symbolize ? "creator:" : "      creator:";
    for (int i = 0; i < thread.creator_depth; ++i) Append(&out, " %p", thread.creator_stack[i]);
    out += "\n";
  }
  writer->Write(out.data(), out.size());
}

int DumpThreadStacks(const StackDumpOptions& options) {
  std::unique_lock<std::mutex> lock(g_dump_mutex, std::defer_lock);
  if (options.try_lock) {
    if (!lock.try_lock()) return -1;
  } else {
    lock.lock();
  }
  int missed = 0;
  const int visited = internal::WalkLiveThreads(options.try_lock, [&](internal::LiveThread* t) {
    // Threads the filter rejects count as visited but not as missed.
    if (options.filter && !options.filter(*t)) return;
    CapturedStack captured;
    const bool ok = CaptureThreadStack(t, options.wait_ms, &captured);
    if (!ok) ++missed;
    FormatThreadStack(*t, ok ? &captured : nullptr, options.writer);
  });
  if (visited < 0) return -1;
  return missed;
}

void DumpAllThreads() {
  std::unique_lock<std::mutex> lock(g_dump_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  LogWarningThreadStackWriter writer;
  int missed = 0;
  // The result is ignored: when the registry is busy no stacks are written, but the memory map
  // still follows.
  internal::WalkLiveThreads(true, [&](internal::LiveThread* t) {
    CapturedStack captured;
    const bool ok = CaptureThreadStack(t, 10, &captured);
    if (!ok) ++missed;
    FormatThreadStack(*t, ok ? &captured : nullptr, &writer);
  });
  if (missed > 0) {
    char line[80];
    snprintf(line, sizeof(line), "---- no stack trace for %d threads ----\n", missed);
    writer.Write(line, strlen(line));
  }
  base::DumpMemoryMap(
      [](const char* line, void* data) {
        static_cast<ThreadStackWriter*>(data)->Write(line, strlen(line));
      },
      &writer);
}

}  // namespace thread

/*
 * Creates POSIX threads with a chosen stack, guard, scheduling class and nice level, and runs a
 * virtual Run on each. Start turns the options into pthread attributes, records the creator's
 * stack and creates the thread; the new thread enters ThreadBody, waits on tid_set_sem_ until
 * creation has returned, registers itself and only then calls Run. The first Start also launches
 * two detached helper threads, which watch for a stuck exit and tick the registered threads.
 * Configuration errors and most creation failures end the process, so callers get no error code to
 * handle.
 */
#include "thread/thread.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "absl/base/internal/raw_logging.h"
#include "absl/debugging/stacktrace.h"
#include "absl/synchronization/internal/per_thread_sem.h"
#include "base/logging.h"
#include "base/thread_support_proc_files.h"
#include "base/thread_support_process.h"
#include "base/thread_support_signals.h"
#include "thread/callback.h"
#include "thread/live_thread.h"
#include "thread/stack_dump.h"

namespace {

constexpr size_t kMinStackSize = 16384;
constexpr size_t kHelperStackSize = 28672;

// Null means plain pthread_create. The release store in the setter pairs with the acquire load in
// CreateThread.
std::atomic<thread::internal::ThreadCreateFunction> g_create_function{nullptr};

// Returns the error number itself, as pthread_create does, and does not report through errno. The
// hook is loaded on each call, so a replacement sees both the first attempt in Start and its
// retry.
int CreateThread(pthread_t* handle, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  thread::internal::ThreadCreateFunction f = g_create_function.load(std::memory_order_acquire);
  return f != nullptr ? f(handle, attr, body, arg) : pthread_create(handle, attr, body, arg);
}

// The smallest stack the C library accepts, and never below kMinStackSize:
// glibc on 64-bit ARM refuses stacks under 128 KiB.
size_t MinStackSize() {
  // sysconf returns -1 when it has no answer. The comparison is done in signed arithmetic so that
  // -1 loses to kMinStackSize and does not turn into a huge size.
  const long platform = sysconf(_SC_THREAD_STACK_MIN);
  return platform > static_cast<long>(kMinStackSize) ? static_cast<size_t>(platform)
                                                     : kMinStackSize;
}

// With 4096-byte pages, 20000 gives (20000 + 4095) / 4096 = 5 pages, or 20480 bytes; an exact
// multiple stays as it is, and 0 stays 0.
size_t RoundUpToPages(size_t bytes) {
  const size_t page = static_cast<size_t>(getpagesize());
  return (bytes + page - 1) / page * page;
}

// Sleeps the whole time even when signals interrupt it.
void SleepMs(int64_t ms) {
  // 2500 ms becomes 2 s and 500 * 1000000 = 500000000 ns. On interruption nanosleep writes the
  // unslept time back into left, so the loop resumes with the remainder and does not start again.
  struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Calls pthread_create directly, so a creation function installed by a test never affects the
// helpers. They are detached because their bodies run until the process ends and nobody joins
// them.
void StartHelperThread(void* (*body)(void*)) {
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err == 0) err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (err != 0) ABSL_RAW_LOG(FATAL, "err == 0: pthread_attr_setdetachstate %s", strerror(err));
  // Where the C library demands 131072 bytes, that wins over 28672; with a minimum of 16384 and
  // 4096-byte pages, the helper gets 28672, exactly 7 pages.
  err =
      pthread_attr_setstacksize(&attr, RoundUpToPages(std::max(kHelperStackSize, MinStackSize())));
  if (err != 0) ABSL_RAW_LOG(FATAL, "err == 0: pthread_attr_setstacksize %s", strerror(err));
  pthread_t handle;
  err = pthread_create(&handle, &attr, body, nullptr);
  if (err != 0) ABSL_RAW_LOG(FATAL, "err == 0: can't start helper thread: %s", strerror(err));
  pthread_attr_destroy(&attr);
}

// Uses write directly, with no stdio buffer or logging lock in between, because the callers report
// from a process that may already be hanging or damaged. A failed or partial write is ignored.
void WriteStderr(const char* text) {
  const ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

// Last resort behind ExitHangGuardBody, which should itself end the process after 30 + 15 = 45
// seconds; this fires at 50 if that thread gets stuck on the way.
void* FinalExitBody(void*) {
  SleepMs(50000);
  _exit(2);
}

// Ends a process whose exit hangs (a thread that never finishes, a destructor
// that deadlocks): first with SIGABRT, so that the hang leaves a trace, then
// with _exit.
void* ExitHangGuardBody(void*) {
  while (!base::ProcessIsExiting()) SleepMs(1000);
  // Started before the first wait, so its 50 seconds run alongside the steps below and do not
  // depend on this thread making progress.
  StartHelperThread(&FinalExitBody);
  SleepMs(30000);
  WriteStderr("exit() hanging: killing process with SIGABRT\n");
  kill(base::ProcessId(), SIGABRT);
  SleepMs(15000);
  WriteStderr("exit() hanging: exiting process with _exit()\n");
  _exit(2);
}

// Runs from exit() as an atexit handler. It sets the flag that ExitHangGuardBody polls once a
// second, so the 30 seconds begin up to a second after this call.
void MarkProcessExiting() { base::SetProcessExiting(); }

// Wakes abseil waiters of every live thread once a second, and now and then
// makes sure no registered thread has died without unregistering (which
// would leave a dangling record behind).
void* TickerBody(void*) {
  for (int64_t round = 0;; ++round) {
    SleepMs(1000);
    // True for rounds 0, 31, 62 and so on: the first check comes about a second after start, later
    // ones roughly every 31 seconds.
    const bool check_alive = round % 31 == 0;
    thread::internal::WalkLiveThreads(false, [check_alive](thread::internal::LiveThread* t) {
      absl::synchronization_internal::PerThreadSem::Tick(
          static_cast<absl::base_internal::ThreadIdentity*>(t->identity));
      // Signal number 0 delivers nothing and only asks whether the thread can be signalled.
      if (check_alive && pthread_kill(t->handle, 0) == ESRCH) {
        char line[128];
        snprintf(line, sizeof(line), "Thread pthread_t=0x%lx gettid=%lu is dead\n",
                 static_cast<unsigned long>(t->handle), static_cast<unsigned long>(t->tid));
        WriteStderr(line);
        SleepMs(2500);
        abort();
      }
    });
  }
  return nullptr;
}

// Both background threads are wanted; the switches exist so that the choice
// is visible in one place.
constexpr bool kExitHangGuardSwitch = true;
constexpr bool kTickerSwitch = true;

// call_once makes concurrent first Starts wait until the setup is complete, so no caller goes on
// to create its thread before the stack dump handler is installed.
void StartBackgroundThreadsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    thread::InstallStackDumpHandler();
    if (kExitHangGuardSwitch) {
      atexit(&MarkProcessExiting);
      StartHelperThread(&ExitHangGuardBody);
    }
    if (kTickerSwitch) StartHelperThread(&TickerBody);
  });
}

// The count starts at 0, so the wait in ThreadBody blocks until Start posts.
void InitSemaphore(sem_t* sem) {
  RAW_CHECK_AS(sem_init(sem, 0, 0) == 0, "0 == thread::internal::OsSemaphoreInit(&tid_set_sem_)");
}

// Written when a thread body is cancelled or leaves through pthread_exit.
void ThreadCleanup(void*) {
  base_logging::LogMessage(__FILE__, __LINE__, base_logging::ERROR).stream()
      << "Thread exited early or was cancelled";
  // The trace and memory map go out twice: first straight to stderr, so that they survive if
  // logging fails here, then through the log. The skip count of 1 leaves out this function's own
  // frame.
  void* frames[32];
  const int depth = absl::GetStackTrace(frames, 32, 1);
  for (int i = 0; i < depth; ++i) {
    char line[64];
    snprintf(line, sizeof(line), "    @ %p\n", frames[i]);
    WriteStderr(line);
  }
  base::DumpMemoryMap([](const char* line, void*) { WriteStderr(line); }, nullptr);
  for (int i = 0; i < depth; ++i) LOG(ERROR) << "    @ " << frames[i];
  base::LogRecordSite site{base_logging::ERROR, __FILE__, __LINE__};
  base::DumpMemoryMap(&base::LogMemoryMapLine, &site);
}

}  // namespace

namespace thread {
namespace internal {
void SetThreadCreateFunctionForTesting(ThreadCreateFunction function) {
  g_create_function.store(function, std::memory_order_release);
}
}  // namespace internal
}  // namespace thread

Thread::Thread() { InitSemaphore(&tid_set_sem_); }

// Copies the options, so later changes to the caller's object do not reach this thread. A bad
// prefix is only reported here, whereas SetNamePrefix treats it as fatal.
Thread::Thread(const ThreadOptions& options, const std::string& name_prefix)
    : name_prefix_(name_prefix), options_(options) {
  if (!IsValidThreadNamePrefix(name_prefix_)) {
    ABSL_RAW_LOG(ERROR,
                 "Thread name prefix \"%s\" contains a disallowed character: names may contain "
                 "only A-Z, a-z, 0-9, - and _ and may not start with a digit.",
                 name_prefix_.c_str());
  }
  InitSemaphore(&tid_set_sem_);
}

// needs_join_ is true only from the Start of a joinable thread until Join succeeds, so unstarted
// and detached threads pass silently. The semaphore goes away here, so the body must already be
// past its wait on it.
Thread::~Thread() {
  if (needs_join_) {
    ABSL_RAW_LOG(ERROR,
                 "Joinable thread was not joined.  This will likely leak resources associated "
                 "with the thread.");
  }
  sem_destroy(&tid_set_sem_);
}

// "pool-1" passes and "1pool" fails, since a digit is accepted only after the first character. The
// explicit ranges keep the answer independent of the locale.
bool Thread::IsValidThreadNamePrefix(absl::string_view prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = prefix[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

void Thread::SetNamePrefix(const std::string& name_prefix) {
  // The new thread reads name_prefix_ without a lock when it registers, so the prefix must not
  // change once Start has been called.
  CHECK(!created_) << "Only call SetNamePrefix() *before* Start!";
  CHECK(IsValidThreadNamePrefix(name_prefix))
      << "Thread name prefix \"" << name_prefix << "\" contains a disallowed character.";
  name_prefix_ = name_prefix;
}

// The multiplier applies after the offset is added, and to the default size as well. With a
// multiplier of 1, a 16384-byte minimum and 4096-byte pages, a size of 20000 with offset 1000
// gives 21000, rounded up to 24576. A request at or below the minimum, even a negative one,
// becomes the minimum.
size_t Thread::StackSizeFor(const ThreadOptions& options) {
  int64_t requested = options.stack_size() != 0 ? options.stack_size() + options.stack_offset()
                                                : ThreadOptions::kDefaultStackSize;
  requested *= static_cast<int64_t>(base::StackSizeMultiplier());
  const size_t min_size = MinStackSize();
  if (requested <= static_cast<int64_t>(min_size)) requested = static_cast<int64_t>(min_size);
  return RoundUpToPages(static_cast<size_t>(requested));
}

void Thread::Start() {
  CHECK(!created_) << "Thread is not restartable! Do not call Start() more than once.";
  // Set before any work and never cleared, so an object stands for one thread at most.
  created_ = true;
  needs_join_ = options_.joinable();
  StartBackgroundThreadsOnce();

  pthread_attr_t attr;
  RAW_CHECK_AS(pthread_attr_init(&attr) == 0, "pthread_attr_init(&attr) == 0");
  pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  const int detach = options_.joinable() ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED;
  RAW_CHECK_AS(pthread_attr_setdetachstate(&attr, detach) == 0,
               "pthread_attr_setdetachstate(&attr, detach) == 0");
  const size_t stack_size = StackSizeFor(options_);
  if (VLOG_IS_ON(2)) LOG(INFO) << "Thread stack size: " << static_cast<long>(stack_size);
  int err = pthread_attr_setstacksize(&attr, stack_size);
  if (err != 0) {
    ABSL_RAW_LOG(FATAL,
                 "pthread_attr_setstacksize: (%s) required_stack = %zu, PTHREAD_STACK_MIN= %zu",
                 strerror(err), stack_size, MinStackSize());
  }
  const int64_t guard =
      options_.guard_size() != 0 ? options_.guard_size() : ThreadOptions::kDefaultGuardSize;
  err = pthread_attr_setguardsize(&attr, RoundUpToPages(static_cast<size_t>(guard)));
  if (err != 0) ABSL_RAW_LOG(FATAL, "pthread_attr_setguardsize: (%s)", strerror(err));

  // Asks for real-time scheduling through the attributes, so the thread has it from its first
  // instruction or is not created at all.
  const bool realtime = options_.priority() == ThreadOptions::kRealtimePriority;
  if (realtime) {
    RAW_CHECK_AS(subcontainer_ == nullptr, "subcontainer_ == NULL ");
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    // One below the policy's maximum; on Linux, where SCHED_FIFO runs from 1 to 99, this is 98.
    param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    // Without the explicit setting, pthread_create ignores the policy and priority in attr and
    // copies the creator's.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    pthread_attr_setschedparam(&attr, &param);
  }
  // Taken in the creating thread before the new one exists, because ThreadBody hands both fields
  // to the registry. The skip count of 1 leaves out Start itself, so the first frame is its
  // caller.
  creator_depth_ = absl::GetStackTrace(creator_stack_, 32, 1);

  err = CreateThread(&handle_, &attr, &Thread::ThreadBody, this);
  if (err == EPERM && realtime) {
    // Being root is not enough for real-time scheduling: a container may drop
    // the scheduling capability or give the group no real-time budget. That
    // only costs priority, so carry on with normal scheduling.
    if (geteuid() == 0) {
      LOG(WARNING) << "###### Warning: real-time scheduling refused although running as root "
                      "-- can't use high-priority threads";
    } else {
      LOG(INFO) << "###### Warning: not running as root -- can't use high-priority threads";
    }
    // Undoes the real-time attributes, since the same attr is reused. With inheritance back on,
    // the new thread takes the scheduling of the thread that called Start.
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &param);
    err = CreateThread(&handle_, &attr, &Thread::ThreadBody, this);
  }
  // Posted only after the last creation attempt, so handle_ is final when the body goes on. Start
  // touches no member after this, which matters because the body may now run to its end at any
  // moment.
  sem_post(&tid_set_sem_);
  if (err == EAGAIN) {
    ABSL_RAW_LOG(FATAL,
                 "pthread_create failed due to being unable to allocate resources (e.g. memory, "
                 "tid) to construct the thread. This generally indicates that you are trying to "
                 "create too many threads; either by implementation error (leaking threads, "
                 "unbounded thread creation) or specification error (memory or address space "
                 "limits).");
  } else if (err == ENOMEM) {
    ABSL_RAW_LOG(FATAL,
                 "pthread_create failed due to lack of memory. This might be due to thread stack "
                 "size issue, a possible workaround it to try running with "
                 "--default_thread_stack_size set to something reasonable, or better yet, fixing "
                 "it by with a call to Thread::SetDefaultStackSize() at the start of the program.");
  } else if (err != 0) {
    ABSL_RAW_LOG(FATAL, "pthread_create: %s", strerror(err));
  }
  if (pthread_attr_destroy(&attr) != 0) {
    ABSL_RAW_LOG(FATAL, "Check %s failed: %s", "pthread_attr_destroy(&attr) == 0",
                 "pthread_attr_destroy failed");
  }
}

// pthread_join reports its error as the return value, so errno is not consulted. needs_join_ is
// cleared last, after success, which keeps the destructor quiet.
void Thread::Join() {
  CHECK(options_.joinable());
  CHECK(created_) << "Thread was not started before attempting to join";
  const int result = pthread_join(handle_, nullptr);
  CHECK(0 == result) << ": Error code returned was " << result << ". "
                     << (result == EDEADLK ? "(Maybe thread tries to join itself?) " : "")
                     << "See the pthread_join man page for error codes.";
  needs_join_ = false;
}

void* Thread::ThreadBody(void* arg) {
  Thread* self = static_cast<Thread*>(arg);
  // Push and pop are macros that open and close one block, so they must stay paired in this
  // function. The handler covers everything up to the pop, Run included.
  pthread_cleanup_push(&ThreadCleanup, nullptr);
  const ThreadOptions& options = self->options_;
  // Only logs; the offset itself was already added to the stack size by StackSizeFor.
  if (options.stack_offset() != 0) {
    if (VLOG_IS_ON(2)) {
      LOG(INFO) << "Offsetting thread stack by " << static_cast<long>(options.stack_offset())
                << " bytes.";
    }
    if (VLOG_IS_ON(1)) {
      char probe;
      LOG(INFO) << "ThreadBody stack addr " << static_cast<void*>(&probe);
    }
  }
  // An alternate stack lets a signal handler run even when the normal stack has overflowed.
  // sigaltstack affects only the calling thread, so this has to happen here and not in Start. Both
  // values stay null and 0 when no such stack is wanted, and are passed to the registry either
  // way.
  void* alt_stack = nullptr;
  size_t alt_stack_size = 0;
  if (base::AlternateSignalStacksWanted()) {
    alt_stack_size = static_cast<size_t>(base::AlternateSignalStackSize());
    alt_stack =
        mmap(nullptr, alt_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (alt_stack == MAP_FAILED) {
      ABSL_RAW_LOG(FATAL, "mmap for alternate signal stack: %s", strerror(errno));
    }
    stack_t ss;
    memset(&ss, 0, sizeof(ss));
    ss.ss_sp = alt_stack;
    ss.ss_size = alt_stack_size;
    if (sigaltstack(&ss, nullptr) != 0) ABSL_RAW_LOG(FATAL, "sigaltstack: %s", strerror(errno));
  }
  // A signal can interrupt the wait with EINTR; going on then could register the thread before
  // handle_ is written.
  while (sem_wait(&self->tid_set_sem_) != 0 && errno == EINTR) {
  }
  thread::internal::RegisterCurrentThread(self->name_prefix_.c_str(), self->creator_stack_,
                                          self->creator_depth_, alt_stack, alt_stack_size);
  const int nice_level = options.nice_level();
  if (nice_level != 0) {
    // nice returns the new level, and -1 is a legitimate one: raising -6 by 5 gives it. Only a
    // changed errno tells failure apart, so it is cleared first. A failure is logged and the body
    // still runs.
    errno = 0;
    if (nice(nice_level) == -1 && errno != 0) {
      const int error = errno;
      LOG(ERROR) << "Error : " << base_logging::StrError(error) << "\n"
                 << "Could not change the nice priority level by " << nice_level;
    } else {
      LOG(INFO) << "Changed the nice priority level by " << nice_level;
    }
  }
  self->Run();
  // The argument 0 removes ThreadCleanup without running it, so a normal return from Run reports
  // nothing.
  pthread_cleanup_pop(0);
  return nullptr;
}

// Default options apply, so this thread is detached and must not be joined.
ClosureThread::ClosureThread(Closure* closure) : closure_(closure) {}

ClosureThread::ClosureThread(const ThreadOptions& options, const std::string& name_prefix,
                             Closure* closure)
    : Thread(options, name_prefix), closure_(closure) {}

// Frees a repeatable closure, or a one-shot one whose thread never ran; otherwise closure_ is null
// and nothing happens.
ClosureThread::~ClosureThread() { delete closure_; }

void ClosureThread::Run() {
  Closure* closure = closure_;
  // A one-shot closure deletes itself when it runs; only a repeatable one is
  // still ours to delete afterwards.
  if (closure != nullptr && !closure->IsRepeatable()) closure_ = nullptr;
  // Uses the local copy because closure_ may already be null. A one-shot closure is gone after
  // this call and must not be touched again.
  if (closure != nullptr) closure->Run();
}

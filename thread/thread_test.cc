/*
 * Checks how Thread turns its options and name prefix into a real thread, which misuse is fatal,
 * and that a module initializer brings up its background thread. Most tests go through a helper
 * that starts and joins one thread, whose body reports by writing the test's locals. The
 * scheduling tests swap the process-wide creation function to force refusals that would otherwise
 * depend on the machine.
 */
#include "thread/thread.h"

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "absl/time/clock.h"
#include "base/calyrainit.h"
#include "gtest/gtest.h"
#include "thread/callback.h"
#include "thread/live_thread.h"

namespace {

// Holds the body it runs, so the object must stay alive until the body has returned.
class FunctionThread : public Thread {
 public:
  FunctionThread(const ThreadOptions& options, const std::string& prefix,
                 std::function<void()> body)
      : Thread(options, prefix), body_(std::move(body)) {}

 protected:
  void Run() override { body_(); }

 private:
  std::function<void()> body_;
};

// Options start out non-joinable, and Join on such a thread is fatal, so tests that join begin
// here.
ThreadOptions Joinable() {
  ThreadOptions options;
  options.set_joinable(true);
  return options;
}

// Because Join comes before the return, the body may write the caller's locals by reference and
// the caller may then read them without a lock.
void RunJoined(const ThreadOptions& options, const std::string& prefix,
               std::function<void()> body) {
  FunctionThread t(options, prefix, std::move(body));
  t.Start();
  t.Join();
}

TEST(ThreadNameTest, PrefixValidity) {
  // A digit is refused only in first place (a1 passes, 1a does not), and the empty prefix is
  // valid. The slash is refused; full names use it to set off the thread id.
  const struct {
    const char* prefix;
    bool valid;
  } cases[] = {{"a1", true},  {"worker-2", true}, {"_x", true},   {"", true},
               {"1a", false}, {"a b", false},     {"a/b", false}, {"Z9_-", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.valid, Thread::IsValidThreadNamePrefix(c.prefix)) << c.prefix;
  }
}

TEST(ThreadNameTest, FullNameInRegistry) {
  const struct {
    const char* prefix;
    const char* expected_prefix;
  } cases[] = {{"", "unnamed"}, {"worker-2", "worker-2"}};
  for (const auto& c : cases) {
    std::string name;
    long tid = 0;
    // Both values must be taken inside the thread, since CurrentLiveThread gives the calling
    // thread's record. With thread id 4321 the names would be unnamed/4321 and worker-2/4321.
    RunJoined(Joinable(), c.prefix, [&] {
      tid = syscall(SYS_gettid);
      name = thread::internal::CurrentLiveThread()->name;
    });
    EXPECT_EQ(std::string(c.expected_prefix) + "/" + std::to_string(tid), name);
  }
}

TEST(ThreadStackTest, RequestedSizes) {
  const long page = getpagesize();
  // The C library's smallest stack where it is larger (64-bit ARM: 128 KiB).
  const size_t min_size = std::max<size_t>(16384, sysconf(_SC_THREAD_STACK_MIN));
  // With 4096-byte pages, 300000 rounds up to 74 pages, 303104 bytes. The offset is added to the
  // request, 262144 + 65536 = 327680, and requests below the minimum are raised to it.
  const struct {
    int64_t requested;
    int64_t offset;
    size_t expected;
  } cases[] = {
      {0, 0, 1998848},
      {0, 4096, 1998848},  // the offset applies only to a non-zero size
      {1000, 0, min_size},
      {16384, 0, min_size},
      {300000, 0, static_cast<size_t>((300000 + page - 1) / page * page)},
      {262144, 65536, 327680},
  };
  for (const auto& c : cases) {
    ThreadOptions options = Joinable();
    options.set_stack_size(c.requested);
    options.set_stack_offset(c.offset);
    EXPECT_EQ(c.expected, Thread::StackSizeFor(options)) << c.requested;
    size_t actual = 0;
    RunJoined(options, "stack", [&] {
      pthread_attr_t attr;
      // A failure here leaves only the lambda; actual then stays 0 and the comparison after the
      // join fails too.
      ASSERT_EQ(0, pthread_getattr_np(pthread_self(), &attr));
      pthread_attr_getstacksize(&attr, &actual);
      pthread_attr_destroy(&attr);
    });
    // glibc may hand out a larger cached stack, never a smaller one.
    EXPECT_GE(actual, c.expected) << c.requested;
  }
}

TEST(ThreadStackTest, TestTmpdirDoesNotLimitStacks) {
  setenv("TEST_TMPDIR", "/tmp", 1);
  ThreadOptions options = Joinable();
  options.set_stack_size(1 << 20);
  EXPECT_EQ(static_cast<size_t>(1 << 20), Thread::StackSizeFor(options));
  // The environment is shared by later tests in this process, so the variable must not stay set.
  unsetenv("TEST_TMPDIR");
}

// Creation that refuses real-time scheduling the way a container does for
// root without the scheduling capability.
std::atomic<int> g_create_calls{0};
// Refuses a FIFO request and passes any other on to pthread_create. The error is the return value,
// as with pthread_create itself, not errno.
int RefuseRealtime(pthread_t* h, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  ++g_create_calls;
  int policy = SCHED_OTHER;
  pthread_attr_getschedpolicy(attr, &policy);
  if (policy == SCHED_FIFO) return EPERM;
  return pthread_create(h, attr, body, arg);
}
// Fails the normal-priority retry as well, so that no fallback is left.
int RefuseAll(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EPERM; }

TEST(ThreadSchedulingTest, RefusedRealtimeFallsBackToNormal) {
  thread::internal::SetThreadCreateFunctionForTesting(&RefuseRealtime);
  // Reset so that the count also holds when the test is repeated in one process.
  g_create_calls = 0;
  ThreadOptions options = Joinable();
  options.set_priority(ThreadOptions::kRealtimePriority);
  int policy = -1;
  RunJoined(options, "rt", [&] {
    sched_param param;
    pthread_getschedparam(pthread_self(), &policy, &param);
  });
  // Left in place, the hook would also govern the threads of later tests.
  thread::internal::SetThreadCreateFunctionForTesting(nullptr);
  // One refused FIFO attempt, then one normal retry.
  EXPECT_EQ(2, g_create_calls.load());
  EXPECT_EQ(SCHED_OTHER, policy);
}

TEST(ThreadSchedulingTest, RealtimeRequestAlwaysRuns) {
  // Whether this process may use FIFO scheduling depends on where it runs;
  // either way the thread must start and run.
  ThreadOptions options = Joinable();
  options.set_priority(ThreadOptions::kRealtimePriority);
  bool ran = false;
  RunJoined(options, "rt", [&] { ran = true; });
  EXPECT_TRUE(ran);
}

// The hook is set in the death test's child process, so there is nothing to restore here.
TEST(ThreadSchedulingDeathTest, RetryFailureIsFatal) {
  EXPECT_DEATH(
      {
        thread::internal::SetThreadCreateFunctionForTesting(&RefuseAll);
        ThreadOptions options = Joinable();
        options.set_priority(ThreadOptions::kRealtimePriority);
        FunctionThread t(options, "rt", [] {});
        t.Start();
      },
      "pthread_create: Operation not permitted");
}

TEST(ThreadNiceTest, NiceLevelApplies) {
  ThreadOptions options = Joinable();
  options.set_nice_level(3);
  // nice(0) reads the level without changing it. On Linux the level belongs to the thread, so the
  // new thread's change leaves this one alone: starting from 0 it gets 3, from 18 it stops at 19.
  int before = nice(0), inside = 0;
  RunJoined(options, "nice", [&] { inside = nice(0); });
  // Nice levels stop at 19 (a test run under nice may start close to it).
  EXPECT_EQ(std::min(before + 3, 19), inside);
}

TEST(ThreadMisuseDeathTest, DocumentedFatalTexts) {
  EXPECT_DEATH(
      {
        FunctionThread t(Joinable(), "x", [] {});
        t.Start();
        t.Start();
      },
      "Thread is not restartable! Do not call Start\\(\\) more than once\\.");
  EXPECT_DEATH(
      {
        FunctionThread t(ThreadOptions(), "x", [] {});
        t.Start();
        t.Join();
      },
      "Check failed: options_.joinable\\(\\)");
  // A thread registered twice: a raw line, the check's text once, as given.
  EXPECT_DEATH(
      {
        thread::internal::RegisterCurrentThread("x", nullptr, 0, nullptr, 0);
        thread::internal::RegisterCurrentThread("x", nullptr, 0, nullptr, 0);
      },
      "live_thread\\.cc:[0-9]+\\] RAW: Check failed: static_cast<LiveThread\\*>\\(__null\\) == "
      "live_thread_holder->get\\(\\)\n");
  // The thread is joinable, so what fails is the missing Start and not the option check seen
  // above.
  EXPECT_DEATH(
      {
        FunctionThread t(Joinable(), "x", [] {});
        t.Join();
      },
      "Thread was not started before attempting to join");
  EXPECT_DEATH(
      {
        FunctionThread t(Joinable(), "x", [] {});
        t.Start();
        t.SetNamePrefix("y");
      },
      "Only call SetNamePrefix\\(\\) \\*before\\* Start!");
  // The setter is fatal for a bad prefix, where the constructor only logs and keeps it.
  EXPECT_DEATH(
      {
        FunctionThread t(Joinable(), "x", [] {});
        t.SetNamePrefix("9lives");
      },
      "Thread name prefix \"9lives\" contains a disallowed character\\.");
}

TEST(ThreadLifetimeTest, UnjoinedJoinableThreadIsReported) {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  // Capture has to span the inner block, since the message comes from the destructor at its end.
  testing::internal::CaptureStderr();
  {
    FunctionThread t(Joinable(), "leaky", [&] {
      while (!release) usleep(1000);
      finished = true;
    });
    t.Start();
    release = true;
    // Wait for the body before the object goes away (a started thread's
    // object must outlive its body); it is still not joined.
    while (!finished) usleep(1000);
    usleep(10000);
    // Joining through the raw handle reclaims the thread but bypasses Thread::Join, so the object
    // still counts itself as unjoined.
    pthread_join(t.handle(), nullptr);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            err.find("Joinable thread was not joined.  This will likely leak resources "
                     "associated with the thread."))
      << err;
}

TEST(ThreadInvalidPrefixTest, ConstructorLogsAndKeeps) {
  testing::internal::CaptureStderr();
  FunctionThread t(Joinable(), "bad name", [] {});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("bad name", t.name_prefix());
  EXPECT_NE(std::string::npos, err.find("Thread name prefix \"bad name\" contains a disallowed "
                                        "character: names may contain only A-Z, a-z, 0-9, - and "
                                        "_ and may not start with a digit."))
      << err;
}

// A plain int is enough: each thread is joined before the next one starts and before the count is
// read.
int g_closure_runs = 0;
void CountRun() { ++g_closure_runs; }

TEST(ClosureThreadTest, RunsRepeatableAndOneShotClosures) {
  g_closure_runs = 0;
  {
    ClosureThread t(Joinable(), "rep", NewPermanentCallback(&CountRun));
    t.Start();
    t.Join();
  }  // deletes the repeatable closure
  {
    ClosureThread t(Joinable(), "once", NewCallback(&CountRun));
    t.Start();
    t.Join();
  }  // the one-shot closure deleted itself
  EXPECT_EQ(2, g_closure_runs);
}

}  // namespace

namespace {

TEST(MemoryReleaserTest, ModuleInitializerStartsNamedThread) {
  base::CalyraInitializer::RequireByName("module", "malloc_memory_release_thread");
  bool found = false;
  // The thread may not be registered yet when the initializer returns, so this polls for about a
  // second, 1000 passes of 1 ms, before giving up.
  for (int i = 0; i < 1000 && !found; ++i) {
    thread::internal::WalkLiveThreads(false, [&](thread::internal::LiveThread* t) {
      if (std::string(t->name_prefix) == "MemoryReleaser") found = true;
    });
    if (!found) usleep(1000);
  }
  EXPECT_TRUE(found);
}

}  // namespace

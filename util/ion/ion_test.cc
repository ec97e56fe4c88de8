#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/child_process.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "util/ion/base/logging.h"
#include "util/ion/base/static_deleter.h"
#include "util/ion/port/break.h"
#include "util/ion/port/logging.h"

namespace ion {
namespace {

// The values 5 and -1 lie just outside the enum on either side and must take the default branch of
// both functions.
TEST(LogSeverity, NamesAndAndroidPriorities) {
  const struct {
    int severity;
    const char* name;
    int priority;
  } kCases[] = {
      {port::INFO, "INFO", ANDROID_LOG_INFO},       {port::WARNING, "WARNING", ANDROID_LOG_WARN},
      {port::ERROR, "ERROR", ANDROID_LOG_ERROR},    {port::FATAL, "FATAL", ANDROID_LOG_FATAL},
      {port::DFATAL, "DFATAL", ANDROID_LOG_FATAL},  {5, "<Unknown severity>", ANDROID_LOG_INFO},
      {-1, "<Unknown severity>", ANDROID_LOG_INFO},
  };
  for (const auto& c : kCases) {
    EXPECT_STREQ(port::LogSeverityName(c.severity), c.name) << c.severity;
    EXPECT_EQ(port::LogSeverityToAndroidPriority(c.severity), c.priority) << c.severity;
  }
}

// Each line is its own Android log entry; standard error gets the whole text.
TEST(AndroidLogEntryWriter, OneEntryPerLine) {
  const struct {
    int severity;
    std::string message;
    std::vector<std::string> entries;
    std::string err;
  } kCases[] = {
      {port::ERROR, "one line", {"one line"}, "ERROR one line\n"},
      {port::WARNING, "first\n\nthird", {"first", "", "third"}, "WARNING first\n\nthird\n"},
      {port::INFO, "ends in newline\n", {"ends in newline"}, "INFO ends in newline\n\n"},
      {port::FATAL, "Dumping stack:\n\n", {"Dumping stack:", ""}, "FATAL Dumping stack:\n\n\n"},
      {7, "", {}, "<Unknown severity> \n"},
  };
  android_log::SetEcho(false);
  port::LogEntryWriter* writer = port::GetDefaultLogEntryWriter();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    // Records accumulate across writes, so each case starts from an empty list.
    android_log::Clear();
    testing::internal::CaptureStderr();
    writer->Write(c.severity, c.message);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    const std::vector<android_log::Record> records = android_log::Records();
    // Stops here on a mismatch, because the loop below indexes both lists by the same position.
    ASSERT_EQ(records.size(), c.entries.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].priority, port::LogSeverityToAndroidPriority(c.severity));
      EXPECT_EQ(records[i].tag, "Ion");
      EXPECT_EQ(records[i].text, c.entries[i]);
    }
  }
  android_log::SetEcho(true);
}

// DFATAL is included because FinishLogStatement compares with FATAL alone. The std::endl goes
// through the manipulator overload of the null stream.
TEST(LogStatement, NonFatalStatementsProduceNothing) {
  android_log::Clear();
  testing::internal::CaptureStderr();
  ION_LOG(INFO) << "Loaded " << 3 << " functions" << std::endl;
  ION_LOG(WARNING) << "warning";
  ION_LOG(ERROR) << "Failed to load " << 2.5;
  ION_LOG(DFATAL) << "not fatal in this build";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(android_log::Records().empty());
}

// Without a debugger the fatal path dumps the (empty) stack through the
// writer and aborts; the echo of the log stand-in shows the two entries.
TEST(LogStatementDeathTest, FatalDumpsStackAndAborts) {
  const base_testing::ChildResult child = base_testing::RunInChild([] {
    android_log::SetEcho(true);
    ION_LOG(FATAL) << "this text is not kept";
    std::printf("went on");
  });
  EXPECT_EQ(child.signal, SIGABRT);
  EXPECT_EQ(child.out, "");
  // The entries come first because Write sends them before it prints to standard error. The
  // message itself ends in two newlines around the empty trace, and the writer's format adds the
  // third.
  EXPECT_EQ(child.err,
            "[logcat F/Ion] Dumping stack:\n"
            "[logcat F/Ion] \n"
            "FATAL Dumping stack:\n\n\n");
}

// A traced child: the fatal path raises SIGINT, which stops it for its tracer,
// and goes on once the tracer continues it.
TEST(LogStatementDeathTest, FatalWithDebuggerBreaksAndGoesOn) {
  // The child inherits a copy of anything still buffered, so both streams are emptied before the
  // fork.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    // Keeps the child's stack dump out of the test's own output.
    dup2(null_fd, 2);
    // The exit codes tell the parent what happened: 77 means tracing was refused, 3 that the
    // tracer was not detected, and 0 that execution continued past the fatal statement.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
    // A short name keeps "TracerPid:" well within the first 100 bytes.
    prctl(PR_SET_NAME, "t", 0, 0, 0);
    if (!port::IsDebuggerAttached()) _exit(3);
    ION_LOG(FATAL) << "break here";
    // Leaves without running exit handlers or static destructors, which belong to the parent's
    // copy of the test program.
    _exit(0);
  }
  bool saw_sigint = false;
  int status = 0;
  for (;;) {
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Each pass handles one stop; the loop ends when waitpid reports that the child has exited or
    // been killed.
    if (!WIFSTOPPED(status)) break;
    const int sig = WSTOPSIG(status);
    if (sig == SIGINT) saw_sigint = true;
    // The tracer swallows the break, as a debugger's "continue" would.
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(sig == SIGINT ? 0 : sig));
  }
  ASSERT_TRUE(WIFEXITED(status));
  // Must come before the check for 0, since a refused trace is a skip and not a failure.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "ptrace is not permitted here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(saw_sigint);
}

// Expects an untraced test process, so running this binary under a debugger can make it fail.
TEST(Debugger, NoneAttachedToTheTest) { EXPECT_FALSE(port::IsDebuggerAttached()); }

// Objects that note their destruction, to see the registry's order.
std::vector<std::string>* destroyed = new std::vector<std::string>;
struct Noted {
  std::string name;
  ~Noted() { destroyed->push_back(name); }
};

TEST(StaticDeleterDeleter, DeletesInReverseRegistrationOrder) {
  destroyed->clear();
  // A new registry starts with a count of 0 and its destructor is protected, so the test takes a
  // reference and later drops it to trigger deletion.
  auto* registry = new base::StaticDeleterDeleter;
  registry->IncrementRefCount();
  for (const char* name : {"first", "second", "third"}) {
    registry->AddStaticDeleter(new base::StaticDeleter<Noted>(name, new Noted{name}));
  }
  ASSERT_EQ(registry->GetDeleterCount(), 3u);
  EXPECT_EQ(registry->GetDeleterName(1), "second");
  // The count goes from 1 to 2 and back to 1, which must not delete anything.
  registry->IncrementRefCount();
  registry->DecrementRefCount();
  EXPECT_TRUE(destroyed->empty());  // a reference is still held
  registry->DecrementRefCount();
  EXPECT_THAT(*destroyed, testing::ElementsAre("third", "second", "first"));
}

TEST(StaticDeleterDeleter, ProcessRegistryHoldsTheLoggingSingletonsFirst) {
  base::StaticDeleterDeleter* registry = base::StaticDeleterDeleter::GetInstance();
  EXPECT_EQ(base::StaticDeleterDeleter::GetInstance(), registry);
  // Repeated GetInstance calls hand out the pointer without adding references.
  EXPECT_EQ(registry->GetRefCount(), 1);  // the exit-time holder's
  EXPECT_EQ(port::GetDefaultLogEntryWriter(), port::GetDefaultLogEntryWriter());
  EXPECT_EQ(base::GetLoggingStringSet(), base::GetLoggingStringSet());
  ASSERT_GE(registry->GetDeleterCount(), 2u);
  // The order depends on which singleton was requested first. If the string set comes first,
  // creating the registry registers the writer before control returns to register the set; if the
  // writer comes first, the set precedes it.
  EXPECT_THAT((std::vector<std::string>{registry->GetDeleterName(0), registry->GetDeleterName(1)}),
              testing::UnorderedElementsAre("std::set<std::string>*", "port::LogEntryWriter*"));
}

// Both creators build their object before either swaps it in: one wins, the
// other deletes its own, and a single deleter is registered.
std::atomic<int> constructed{0};
std::atomic<int> alive{0};
struct Racer {
  // The wait keeps the slot null until both threads are inside the constructor, so neither can
  // take the early return. The first Racer built would spin forever if no second one followed.
  Racer() {
    ++alive;
    ++constructed;
    while (constructed.load() < 2) std::this_thread::yield();
  }
  ~Racer() { --alive; }
};
base::StaticDeleterDeleter* race_registry = nullptr;
// InstallStaticSingleton takes a plain function pointer, which a capturing lambda cannot become,
// so the registry is reached through a global.
base::StaticDeleterDeleter* RaceRegistry() { return race_registry; }

TEST(StaticSingleton, RacingCreatorsAgreeOnOneObject) {
  race_registry = new base::StaticDeleterDeleter;
  race_registry->IncrementRefCount();
  std::atomic<Racer*> slot{nullptr};
  Racer* got[2] = {nullptr, nullptr};
  std::thread a([&] { got[0] = base::InstallStaticSingleton(&slot, "Racer*", RaceRegistry); });
  std::thread b([&] { got[1] = base::InstallStaticSingleton(&slot, "Racer*", RaceRegistry); });
  a.join();
  b.join();
  EXPECT_EQ(constructed.load(), 2);
  EXPECT_EQ(alive.load(), 1);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], slot.load());
  // The slot is filled by now, so this call constructs nothing and the deleter count below stays
  // at 1.
  EXPECT_EQ(base::InstallStaticSingleton(&slot, "Racer*", RaceRegistry), got[0]);
  ASSERT_EQ(race_registry->GetDeleterCount(), 1u);
  EXPECT_EQ(race_registry->GetDeleterName(0), "Racer*");
  // Dropping the only reference deletes the registry, then its deleter, then the winning Racer.
  race_registry->DecrementRefCount();
  EXPECT_EQ(alive.load(), 0);
}

}  // namespace
}  // namespace ion

/*
 * Checks the debugger hook from token expansion up to a real crash. Expansion and the status
 * reader are called directly; whatever forks, stops or kills a process runs inside RunInChild, so
 * the test process survives and can inspect the result. The fixture's tests have the debugger
 * command write a file, whose existence and text show whether it ran and with which values. They
 * either put a terminal on standard input or tell the hook not to wait, since it would otherwise
 * stop the child with nobody to resume it.
 */
#include "base/debugger_hook.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/failure_signal_handler.h"
#include "base/testing/child_process.h"

namespace base {
namespace {

using base_testing::ReadFileText;
using base_testing::RunInChild;

TEST(ExpandDebuggerCommand, TokensAndErrors) {
  using E = DebuggerCommandExpansion;
  const struct {
    std::string command;
    E result;
    // Null where the output is not compared.
    const char* out;
    char bad_token;
  } kCases[] = {
      {"gdb %f %p", E::kOk, "gdb /proc/42/exe 42", 0},
      {"100%% by %w", E::kOk, "100% by Invoker", 0},
      {"plain", E::kOk, "plain", 0},
      {"ends in %", E::kTrailingPercent, nullptr, 0},
      {"bad %x token", E::kUnknownToken, nullptr, 'x'},
      {std::string(1023, 'a'), E::kOk, nullptr, 0},  // exactly fills the 1024-byte buffer
      {std::string(1020, 'a') + "%f", E::kTooLong, nullptr, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command.substr(0, 20));
    char out[1024];
    // Starts at 0, so the last check also shows that only an unknown token writes it.
    char bad = 0;
    EXPECT_EQ(ExpandDebuggerCommand(c.command.c_str(), 42, "Invoker", out, sizeof(out), &bad),
              c.result);
    if (c.out != nullptr) {
      EXPECT_STREQ(out, c.out);
    }
    EXPECT_EQ(bad, c.bad_token);
  }
}

// The marker in each command makes the hook return at once, although the expansion then fails in
// its own child.
TEST(InvokeDebugger, BadCommandsEndTheShellChildWithItsMessage) {
  const struct {
    const char* command;
    const char* message;
  } kCases[] = {
      {"true INVOKE_DEBUGGER_WAIT_FOR_ATTACH=0 %", "Unexpected trailing '%'\n"},
      {"true INVOKE_DEBUGGER_WAIT_FOR_ATTACH=0 %q", "Unknown token '%q'\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    const auto child = RunInChild([&] {
      InvokeDebugger("Test", c.command);
      int status = 0;
      // Waiting also ensures that the message has been written before this process ends and its
      // error text is compared.
      wait(&status);  // not waited for by the hook itself
      std::printf("%d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    });
    EXPECT_EQ(child.out, "1");
    EXPECT_EQ(child.err, c.message);
  }
}
TEST(ProcessState, NotificationsAndTracing) {
  EXPECT_FALSE(NotifyProcessStateChange(nullptr, "x"));
  EXPECT_TRUE(NotifyProcessStateChange(&kInitCalyraDone, nullptr));
  // Holds as long as the tests themselves do not run under a debugger or tracer.
  EXPECT_FALSE(IsBeingTraced());
}

// The status-file reader that both tracing checks share: the tag must lie
// wholly within the bytes read, less the last one, which ends the text.
TEST(StatusFileShowsTracer, TagWithinTheBytesRead) {
  // Puts the tag across the 100-byte limit: 6 + 90 + 1 bytes come before it and its 11 bytes end
  // at 108, which a read of 150 covers.
  const std::string pad(90, 'x');
  const struct {
    std::string text;
    size_t max_bytes;
    bool traced;
  } kCases[] = {
      {"Name:\tt\nTracerPid:\t0\nUid:\t0\n", 100, false},
      {"Name:\tt\nTracerPid:\t4321\nUid:\t0\n", 100, true},
      {"Name:\t" + pad + "\nTracerPid:\t4321\n", 100, false},  // beyond 100 bytes
      {"Name:\t" + pad + "\nTracerPid:\t4321\n", 150, true},
      {"TracerPid:\t7\n", 11, false},  // the last byte read becomes the terminator
      {"TracerPid:\t7\n", 12, false},  // ... and leaves no value
      {"TracerPid:\t7\n", 13, true},
      {"TracerPid:\t0\n", 13, false},  // the newline after "0" became the terminator
      {"TracerPid:\t42\n", 13, true},  // a cut value still names a tracer
      {"TracerPid:\t0\nUid", 14, false},
      {"", 100, false},
      {"Name:\tt\n", 100, false},
      {"TracerPid:\t9\n", 0, false},
  };
  std::string path_template = ::testing::TempDir() + "statusXXXXXX";
  // mkstemp fills in the name in place, so `path` points into the string, which must stay
  // unchanged while it is used.
  char* path = path_template.data();
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0) << path;
  close(fd);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.max_bytes));
    // Mode "w" empties the file, so nothing of a longer earlier case remains.
    FILE* f = std::fopen(path, "w");
    ASSERT_NE(f, nullptr);
    std::fputs(c.text.c_str(), f);
    std::fclose(f);
    EXPECT_EQ(StatusFileShowsTracer(path, c.max_bytes), c.traced);
  }
  unlink(path);
  EXPECT_FALSE(StatusFileShowsTracer("/nonexistent/status", 100));
}

// A temporary file for the command to write, and a terminal on standard input
// so that the hook waits for its command instead of stopping the process.
class DebuggerHookTest : public ::testing::Test {
 protected:
  // mkstemp serves to find an unused name. The file is removed again, so that its existence later
  // proves that the command ran.
  void SetUp() override {
    std::string path = ::testing::TempDir() + "debughookXXXXXX";
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0) << path;
    close(fd);
    unlink(path.c_str());
    out_path_ = path;
  }
  void TearDown() override { unlink(out_path_.c_str()); }

  // Must run in the child, as it replaces standard input. Exit status 77 tells the test to skip
  // when no pseudo-terminal can be had. The master stays open, for closing it would hang up the
  // terminal; O_NOCTTY keeps it from becoming the controlling one.
  static void UseTerminalAsStdin() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(77);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(77);
    dup2(slave, 0);
  }

  bool OutputExists() const { return access(out_path_.c_str(), F_OK) == 0; }

  std::string out_path_;
};

// The first two calls must leave no file and the third must create it, which gives "0;1;" and then
// the process id.
TEST_F(DebuggerHookTest, EnvironmentCommandServesOnlyTheFailureHandler) {
  // The hook appends " %f %p" to this. The shell takes just the next word as the redirection
  // target, so the expanded tokens become the arguments of echo.
  const std::string env_command = "echo >" + out_path_;
  const auto child = RunInChild([&] {
    UseTerminalAsStdin();
    setenv("CALYRA_DEBUG_ON_FAILURE", env_command.c_str(), 1);
    MaybeInvokeDebugger("InitCalyra");
    // The same text at another address is not the failure handler either.
    static char copy[] = "FailureSignalHandler";
    MaybeInvokeDebugger(copy);
    std::printf("%d;", OutputExists());
    MaybeInvokeDebugger(kFailureSignalHandlerInvoker);
    std::printf("%d;%d", OutputExists(), static_cast<int>(getpid()));
  });
  if (child.exit_status == 77) GTEST_SKIP() << "no pseudo-terminal";
  // The id is known only to the child, so it is read from the text after the last semicolon.
  const std::string pid = child.out.substr(child.out.rfind(';') + 1);
  EXPECT_EQ(child.out, "0;1;" + pid);
  EXPECT_EQ(ReadFileText(out_path_), "/proc/" + pid + "/exe " + pid + "\n");
}

TEST_F(DebuggerHookTest, SettingServesEveryInvoker) {
  const auto child = RunInChild([&] {
    UseTerminalAsStdin();
    // "%%p" must come out as a literal "%p" and not as the process id.
    debugger_settings::debugger_command = "echo %w %%p >" + out_path_;
    MaybeInvokeDebugger("InitCalyra");
  });
  if (child.exit_status == 77) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(child.exit_status, 0);
  EXPECT_EQ(ReadFileText(out_path_), "InitCalyra %p\n");
}

// Needs no terminal, because the marker makes the hook return before it would stop the process.
// The marker is also an argument of echo and so appears in the file.
TEST_F(DebuggerHookTest, FailureSignalHandlerRunsTheCommandThenDies) {
  const std::string env_command = "echo INVOKE_DEBUGGER_WAIT_FOR_ATTACH=0 >" + out_path_;
  const auto child = RunInChild([&] {
    setenv("CALYRA_DEBUG_ON_FAILURE", env_command.c_str(), 1);
    std::printf("%d", static_cast<int>(getpid()));
    // Death by a signal discards buffered output, so the id must be flushed before the raise.
    std::fflush(stdout);
    InstallFailureSignalHandler();
    raise(SIGSEGV);
  });
  EXPECT_EQ(child.signal, SIGSEGV);
  // Not waited for by the hook: the shell may still be writing.
  for (int i = 0; i < 500 && ReadFileText(out_path_).empty(); ++i) poll(nullptr, 0, 10);
  EXPECT_EQ(ReadFileText(out_path_),
            "INVOKE_DEBUGGER_WAIT_FOR_ATTACH=0 /proc/" + child.out + "/exe " + child.out + "\n");
}

}  // namespace
}  // namespace base

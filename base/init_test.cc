/*
 * Runs start-up in child processes and compares their exit status, standard output and standard
 * error, because start-up may happen only once per process and can end it. RunDemo executes a
 * separate demo program and is used for flag parsing and memory locking. Start calls
 * InitCalyraWithUsage directly in the child, where this file's own flags and module initialiser
 * make the order of the steps visible in the output.
 */
#include "base/init.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/testing/child_process.h"
#include "base/vlog_is_on.h"

// The default differs from every value the tests assign, so the output shows whether anything set
// the flag.
DEFINE_string(datadir, "unset", "Where test data lives.");
DEFINE_int32(probe, 0, "Read by this file's module initialiser.");

// Prints when module initialisers run. Its text comes before Start's own line in the output, and
// the number shows whether the flags were parsed by then.
REGISTER_MODULE_INITIALIZER(init_test_probe, { std::printf("probe sees %d;", FLAGS_probe); });

namespace base {
namespace {

using base_testing::ChildResult;
using base_testing::ReadFileText;
using base_testing::RunInChild;

// Runs the demo program with `args` and extra environment settings.
ChildResult RunDemo(const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
  return RunInChild([=] {
    // putenv keeps the pointer it is given, so each setting needs memory that outlives the loop;
    // the copy is left to the process.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> argv = {const_cast<char*>(FLAGS_DEMO)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer after the last argument.
    argv.push_back(nullptr);
    execv(FLAGS_DEMO, argv.data());
    // Reached only when execv fails. _exit leaves without running the exit functions inherited
    // from the test process, and 127 differs from the 0 and 1 the tests expect.
    _exit(127);
  });
}

TEST(FlagsDemo, ParsesEveryTypeAndKeepsPositionalArguments) {
  // 0x1F is read as 31, --big_count takes its value from the next argument, and spaces around the
  // mask are accepted. "--" ends the flags, so the last --count=2 becomes a positional argument
  // and count stays 31.
  const ChildResult r =
      RunDemo({"--count=0x1F", "one", "--verbose_output", "--big_count", "-9000000000", "two",
               "--mask= 18446744073709551615 ", "--scale=+0.1", "--name=", "--", "--count=2"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "verbose_output=true\ncount=31\nbig_count=-9000000000\nmask=18446744073709551615\n"
            "scale=0.10000000000000001\nname=\narg[1]=one\narg[2]=two\narg[3]=--count=2\n");
  // The argument lines show the command line as given, flags included.
  EXPECT_NE(r.err.find("argv[1]: '--count=0x1F'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("<The kernel version is not available on this platform>"),
            std::string::npos);
}

TEST(FlagsDemo, BadCommandLinesEndWithStatusOne) {
  // Each row holds one rejected argument. 2147483648 is one more than an int32 can hold; -1 does
  // not fit an unsigned flag.
  const struct {
    std::vector<std::string> args;
    const char* errors;
  } kCases[] = {
      {{"--bogus"}, "ERROR: unknown command line flag 'bogus'\n"},
      {{"--count=-0x10"}, "ERROR: illegal value '-0x10' specified for int32 flag 'count'\n"},
      {{"--count=2147483648"},
       "ERROR: illegal value '2147483648' specified for int32 flag 'count'\n"},
      {{"--verbose_output=on"},
       "ERROR: illegal value 'on' specified for bool flag 'verbose_output'\n"},
      {{"--mask=-1"}, "ERROR: illegal value '-1' specified for uint64 flag 'mask'\n"},
      {{"--scale=1.5.2"}, "ERROR: illegal value '1.5.2' specified for double flag 'scale'\n"},
      {{"--nocount"}, "ERROR: boolean value (nocount) specified for int32 command line flag\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    const ChildResult r = RunDemo(c.args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    // The whole error output is compared, so this also proves that parsing fails before the first
    // start-up line is logged.
    EXPECT_EQ(r.err,
              std::string(c.errors) + "NOTE: command line flags are disabled in this build\n");
  }
}

TEST(FlagsDemo, RetiredFlagIsReportedAndIgnored) {
  const ChildResult r = RunDemo({"--tracer_debug_refcounts", "--count=3"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("count=3\n"), std::string::npos);
  // rfind with start position 0 can match only at the beginning, so the report has to be the first
  // thing written.
  EXPECT_EQ(r.err.rfind("ERROR: accessing retired flag 'tracer_debug_refcounts'\n", 0), 0u)
      << r.err;
}

TEST(FlagsDemo, MlockHintExecutableAllLocksAndReports) {
  const ChildResult r = RunDemo({}, {"CALYRA_MLOCK_HINT=executable-all"});
  EXPECT_EQ(r.exit_status, 0);
  // Locking memory can be refused by the limits of the machine, which says nothing about the code,
  // so the test is skipped then.
  if (r.err.find("Could not lock page") != std::string::npos) GTEST_SKIP() << r.err;
  EXPECT_NE(r.err.find("mlock()-ed "), std::string::npos) << r.err;
  // An unknown style is reported but does not stop start-up: the status stays 0 and nothing is
  // locked.
  const ChildResult bad = RunDemo({}, {"CALYRA_MLOCK_HINT=everything"});
  EXPECT_EQ(bad.exit_status, 0);
  EXPECT_NE(bad.err.find(" not: 'everything'\n"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find("mlock()-ed "), std::string::npos);
}

// `before` runs inside the child, ahead of start-up, so its environment and vmodule changes never
// reach the test process or the next case.
ChildResult Start(
    std::vector<std::string> args, const std::function<void()>& before = [] {}) {
  return RunInChild([=] {
    before();
    std::vector<char*> v = {const_cast<char*>("/bin/init_test")};
    for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    // The closing null pointer is not counted.
    int argc = static_cast<int>(v.size()) - 1;
    char** argv = v.data();
    InitCalyraWithUsage("init test", &argc, &argv, true);
    std::printf("argc=%d datadir=%s", argc, FLAGS_datadir.c_str());
  });
}

TEST(InitCalyra, TestTmpdirSetsDatadirOnlyWhenNotEmpty) {
  // The variable is set to empty rather than left alone, so a value inherited from the test runner
  // cannot change the result.
  EXPECT_EQ(Start({}, [] { setenv("TEST_TMPDIR", "", 1); }).out,
            "probe sees 0;argc=1 datadir=unset");
  EXPECT_EQ(Start({}, [] { setenv("TEST_TMPDIR", "/data/t", 1); }).out,
            "probe sees 0;argc=1 datadir=/data/t");
  // The command line overrides it.
  EXPECT_EQ(Start({"--datadir=x", "y"}, [] { setenv("TEST_TMPDIR", "/data/t", 1); }).out,
            "probe sees 0;argc=2 datadir=x");
}

TEST(InitCalyra, ModuleInitialisersSeeParsedFlagsAndVmoduleApplies) {
  const ChildResult r = Start({"--probe=5"}, [] {
    // Assigned before start-up because the logging initialiser is what applies it.
    base_logging::VModuleSetting() = "calyrainit=4";
    setenv("TEST_TMPDIR", "", 1);
  });
  EXPECT_EQ(r.out, "probe sees 5;argc=1 datadir=unset");
  // "init_test_probe" sorts before "logging" and ran before vmodule took
  // effect; the logging initialiser's own closing line is already verbose.
  EXPECT_EQ(r.err.find("Finished      module:init_test_probe"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Finished      module:logging in "), std::string::npos) << r.err;
}

TEST(InitCalyra, MisuseIsFatal) {
  const auto start_twice = [] {
    int argc = 1;
    const char* args[] = {"/bin/init_test", nullptr};
    char** argv = const_cast<char**>(args);
    InitCalyraWithUsage(nullptr, &argc, &argv, true);
    InitCalyraWithUsage(nullptr, &argc, &argv, true);
  };
  // The first call finishes and leaves the state at 2, so the second finds 2 where 0 is required.
  EXPECT_DEATH(start_twice(), "previous_init_calyra_state == BEFORE_INIT_CALYRA \\(2 vs. 0\\)");
  // No parsing is under way here, so the initialiser's body finds its window closed and is fatal.
  EXPECT_DEATH(REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed),
               "Can't call REQUIRE_MODULE_INITIALIZED\\(command_line_flags_parsed\\): "
               "InitCalyra does it for you.");
}

TEST(InitCalyra, NoteHelpers) {
  std::string dir;
  ASSERT_TRUE(GetCurrentDir(&dir));
  char buf[4096];
  EXPECT_EQ(dir, getcwd(buf, sizeof(buf)));
  // This platform gives no version numbers, so the default must remain.
  EXPECT_EQ(GetKernelVersion().major, -1);
  EXPECT_TRUE(IsValidMLockStyle("executable-hot"));
  // Styles are compared exactly, including case.
  EXPECT_FALSE(IsValidMLockStyle("Executable"));
}

}  // namespace
}  // namespace base

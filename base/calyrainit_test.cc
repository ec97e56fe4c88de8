/*
 * Exercises the initialiser registry through objects registered during static initialisation and
 * others built inside the tests. The functions append to a shared trace string or print, so the
 * order and number of runs can be compared as text. An initialiser stays done for the life of the
 * process, so each test that runs some uses types of its own. Cases that abort run as death tests,
 * and those that examine output use RunInChild.
 */
#include "base/calyrainit.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <sstream>
#include <string>

#include "base/testing/child_process.h"
#include "base/vlog_is_on.h"

namespace {

// Created on first use and never destroyed, so it does not depend on the order in which globals
// are set up.
std::string& Trace() {
  static std::string* trace = new std::string;
  return *trace;
}

}  // namespace

// Registered in the order b, a: they must run as a, b.
REGISTER_INITIALIZER(order, b, { Trace() += "b"; });
REGISTER_INITIALIZER(order, a, {
  int unused_a = 0, unused_b = 0;  // a comma outside parentheses
  Trace() += "a";
  (void)unused_a;
  (void)unused_b;
});

// "late" depends on "z_first" (which sorts after it) and on "m_mid".
REGISTER_INITIALIZER(deps, late, { Trace() += "late;"; });
REGISTER_INITIALIZER(deps, z_first, { Trace() += "z_first;"; });
REGISTER_INITIALIZER(deps, m_mid, { Trace() += "m_mid;"; });
namespace {
// Each declaration names the dependency first and the dependent second.
base::InitializerDependencyRegisterer dep1("deps", "z_first", "late");
base::InitializerDependencyRegisterer dep2("deps", "m_mid", "late");
}  // namespace

// The function requires itself while still active. The run lock lets the same thread in again, so
// this ends in the cycle check and not in a deadlock.
REGISTER_INITIALIZER(cycle, self, { base::CalyraInitializer::RequireByName("cycle", "self"); });

REGISTER_INITIALIZER(require, target, { Trace() += "target;"; });
REGISTER_INITIALIZER(require, caller, {
  base::CalyraInitializer::RequireByName("require", "target");
  Trace() += "caller;";
});

REGISTER_INITIALIZER(brokendep, needs_ghost, {});
namespace {
// "ghost" is registered nowhere, and declaring it creates an entry for "needs_ghost" only.
base::InitializerDependencyRegisterer dep_ghost("brokendep", "ghost", "needs_ghost");
}  // namespace

namespace base {
namespace {

using base_testing::RunInChild;

TEST(CalyraInitializer, RunsByNameOnce) {
  Trace().clear();
  RunInitializers("order");
  RunInitializers("order");
  EXPECT_EQ(Trace(), "ab");
  RunInitializers("no_such_type");
}

// The walk meets "late" first, which pulls in "m_mid" and then "z_first" from its sorted set. When
// the walk reaches those two they are done and add nothing.
TEST(CalyraInitializer, DependenciesRunFirstInByteOrder) {
  Trace().clear();
  RunInitializers("deps");
  EXPECT_EQ(Trace(), "m_mid;z_first;late;");
}

TEST(CalyraInitializer, RequireRunsEarlyAndOnlyOnce) {
  Trace().clear();
  // "caller" sorts first and starts first, but traces only after the nested call has run "target".
  RunInitializers("require");  // caller requires target, which then is done
  EXPECT_EQ(Trace(), "target;caller;");
  CalyraInitializer::RequireByName("require", "target");
  EXPECT_EQ(Trace(), "target;caller;");
}

TEST(CalyraInitializer, RegistryErrorsAreFatal) {
  EXPECT_DEATH(RunInitializers("cycle"),
               "Check failed: !init->is_active_ : Cycle involving initializer 'self'of type cycle");
  EXPECT_DEATH(CalyraInitializer::RequireByName("module", "never_registered"),
               "Wow! We've managed to attempt to run initializer 'never_registered' of type "
               "module before it has been registered via its global CalyraInitializer object "
               "constructor execution.");
  // The lookup of "ghost" finds no entry at all, so this message appears and not the one about
  // running before registration.
  EXPECT_DEATH(RunInitializers("brokendep"), "Check failed: dep_init != initializer_by_name_.end");
  // The same pair was declared by dep1 during static initialisation.
  EXPECT_DEATH(InitializerDependencyRegisterer("deps", "z_first", "late"),
               "Repeated dependency declaration to run 'z_first' before 'late'");
  EXPECT_DEATH(
      {
        static CalyraInitializer first("dup", "same", [] {});
        static CalyraInitializer second("dup", "same", [] {});
      },
      "There is more than one initializer with name 'same'");
}

// The second pass skips "early", which is done, and runs only "late".
TEST(CalyraInitializer, LateRegistrationIsLoggedAndRunsNextTime) {
  const auto child = RunInChild([] {
    static CalyraInitializer early("late_type", "early", [] { std::printf("early;"); });
    RunInitializers("late_type");
    static CalyraInitializer late("late_type", "late", [] { std::printf("late;"); });
    RunInitializers("late_type");
  });
  EXPECT_EQ(child.out, "early;late;");
  EXPECT_NE(child.err.find("Registering initializer 'late' too late: some initializers of type "
                           "'late_type' have executed"),
            std::string::npos);
}

TEST(CalyraInitializer, VerboseLinesAndSlowInitialisers) {
  const auto child = RunInChild([] {
    static CalyraInitializer quick("verbose_type", "quick", [] {});
    static CalyraInitializer slow("slow_type", "slow", [] { poll(nullptr, 0, 150); });
    base_logging::SetVLogLevel("calyrainit", 4);
    quick.Require();
    quick.Require();  // already done: only the "Requiring" line
    // At level 0 the "Initializing" line of the slow run is dropped, while its "Finished" line
    // must still appear because the run exceeds 100 ms with the flags marked as parsed.
    base_logging::SetVLogLevel("calyrainit", 0);
    SetCommandLineFlagsParsed();
    RunInitializers("slow_type");  // at least 150 ms: written without verbose logging
  });
  // Standard error carries the log stand-in's echo as well: keep our own lines.
  std::string err;
  std::istringstream lines(child.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("native : ", 0) == 0) err += line + "\n";
  }
  const size_t first = err.find("Requiring     verbose_type:quick\n");
  ASSERT_NE(first, std::string::npos) << err;
  const size_t init = err.find("Initializing  verbose_type:quick\n");
  const size_t done = err.find("Finished      verbose_type:quick in ");
  // Searching from just past the first match finds the line of the second Require call.
  const size_t second = err.find("Requiring     verbose_type:quick\n", first + 1);
  EXPECT_LT(first, init);
  EXPECT_LT(init, done);
  EXPECT_LT(done, second);
  // A second "Initializing" line would mean that the finished initialiser ran again.
  EXPECT_EQ(err.find("Initializing  verbose_type:quick", init + 1), std::string::npos);
  EXPECT_EQ(err.find("Initializing  slow_type:slow"), std::string::npos);
  EXPECT_NE(err.find("Finished      slow_type:slow in "), std::string::npos) << err;
}

}  // namespace
}  // namespace base

/*
 * Takes a process from the start of main to a ready state in one fixed sequence: claim the
 * start-up state, record thread and time, parse the flags, apply nice level and memory lock, log,
 * then run the module initialisers. The state moves from before to during to after under
 * StateLock, and a call that finds it anywhere but at the first value is fatal. Two booleans open
 * short windows in which the flag-parsing initialisers may run; requiring either one outside its
 * window is fatal. The init_settings variables have to be assigned before InitCalyra reads them.
 */
#include "base/init.h"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "base/build_info.h"
#include "base/calyrainit.h"
#include "base/commandlineflags.h"
#include "base/commandlineflags_reporting.h"
#include "base/debugger_hook.h"
#include "base/logging.h"
#include "base/mlock.h"
#include "base/raw_logging.h"
#include "base/stack_trace.h"
#include "base/vlog_is_on.h"

namespace base {

namespace init_settings {
int32_t nice_level = 0;
std::string user;
std::string group = "=uid";
std::string chroot_dir;
std::string mlock_style;
bool quiet = false;
}  // namespace init_settings

namespace {

constexpr int32_t BEFORE_INIT_CALYRA = 0;
constexpr int32_t DURING_INIT_CALYRA = 1;
constexpr int32_t AFTER_INIT_CALYRA = 2;

// Guards the start-up state; the exit function takes it once so that an exit
// from another thread waits for a start-up in progress to publish its state.
std::mutex& StateLock() {
  // Allocated once and never deleted, so the exit function can still lock it while static objects
  // are being destroyed.
  static std::mutex* m = new std::mutex;
  return *m;
}
int32_t g_init_state = BEFORE_INIT_CALYRA;

bool g_doing_command_line_flags_parsing = false;
bool g_after_command_line_flags_parsing = false;

pthread_t g_main_thread;
bool g_main_thread_recorded = false;
std::string* g_start_time_text = new std::string;
time_t g_start_time = 0;

// The initialiser registers the flag before main, so its name is known when InitCalyra parses the
// command line.
const bool g_retired_flags = RegisterRetiredFlag(&BoolFlagOps, "tracer_debug_refcounts", "bool");

void RecordMainThread() {
  g_main_thread = pthread_self();
  g_main_thread_recorded = true;
}

void RecordStartTime() { g_start_time = time(nullptr); }

void TakeAndReleaseStateLock() { std::lock_guard<std::mutex> guard(StateLock()); }

void LogRunningWithoutPrivilegeChange() {
  using namespace init_settings;
  if (quiet) return;
  if (!chroot_dir.empty()) {
    VLOG(1) << "Running on "
            << "Android"
            << ".  No attempt to chroot to " << chroot_dir;
  }
  // With user "app" and the default group, the group note names app; with both at their defaults
  // the result is empty and no note appears.
  const std::string effective_group = group == "=uid" ? user : group;
  if (!effective_group.empty()) {
    VLOG(1) << "Running on "
            << "Android"
            << ".  No attempt to change to group " << effective_group;
  }
  if (!user.empty()) {
    VLOG(1) << "Running on "
            << "Android"
            << ".  No attempt to setuid to user " << user;
  }
}

void LogStartupLines() {
  LOG(INFO) << "Command line arguments:";
  const std::vector<std::string>& args = GetProgramArguments();
  for (size_t i = 0; i < args.size(); ++i) {
    LOG(INFO) << "argv[" << i << "]: '" << args[i] << "'";
  }
  LOG(INFO) << "Process id " << getpid();
  std::string dir;
  if (!GetCurrentDir(&dir)) {
    // Saved first, because the logging calls may change errno before the message is built.
    const int err = errno;
    LOG(WARNING) << "getcwd() failed: " << std::strerror(err) << " [" << err << "]";
    dir.clear();
  }
  LOG(INFO) << "Current working directory " << dir;
  const BuildInfo& info = GetBuildInfo();
  LOG(INFO) << info.timestamp;
  LOG(INFO) << " at " << info.builder;
  LOG(INFO) << " as " << info.target_label;
  LOG(INFO) << " for " << info.platform;
  if (info.source_baseline[0] != '\0') LOG(INFO) << " from " << info.source_baseline;
  if (info.release_label[0] != '\0') LOG(INFO) << "Build label: " << info.release_label;
  LOG(INFO) << "Build tool: " << info.tool;
  LOG(INFO) << "Build target: " << info.output_path;
}

}  // namespace

REGISTER_MODULE_INITIALIZER(command_line_flags_parsing, {
  LOG_IF(FATAL, !g_doing_command_line_flags_parsing)
      << "Check failed: doing_command_line_flags_parsing "
      << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsing): InitCalyra does it "
         "for you.";
});

REGISTER_MODULE_INITIALIZER(command_line_flags_parsed, {
  LOG_IF(FATAL, !g_after_command_line_flags_parsing)
      << "Check failed: after_command_line_flags_parsing "
      << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed): InitCalyra does it "
         "for you.";
});

// The vmodule setting is known only once the command line has been parsed.
REGISTER_MODULE_INITIALIZER(logging, { base_logging::ApplyVModuleSetting(); });

bool IsValidMLockStyle(const std::string& style) {
  static const char* const kStyles[] = {"",           "none",           "startup",       "all",
                                        "executable", "executable-all", "executable-hot"};
  for (const char* s : kStyles) {
    if (style == s) return true;
  }
  return false;
}

void ApplyMLockStyle(std::string style) {
  if (!IsValidMLockStyle(style)) {
    LOG(ERROR) << "invalid mlock_style value: must be '', 'none', 'startup', "
               << "'all', 'executable', 'executable-all', or 'executable-hot', "
               << " not: '" << style << "'";
    style.clear();
  }
  if (style == "executable" || style == "executable-hot") {
    MLockWrapper::LockExecutable(nullptr);
  } else if (style == "executable-all") {
    MLockWrapper::LockExecutableAll(nullptr);
  }
}

bool GetCurrentDir(std::string* dir) {
  // The buffer doubles while getcwd reports ERANGE: 128, 256, 512 and so on. A path of 200
  // characters fails at 128 bytes and fits at 256. Another error ends the loop at once.
  size_t size = 128;
  for (;;) {
    std::vector<char> buffer(size, '\0');
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      dir->assign(buffer.data());
      return true;
    }
    if (errno != ERANGE) return false;
    size *= 2;
  }
}

const std::string& StartTimeText() { return *g_start_time_text; }

const KernelVersion& GetKernelVersion() {
  // The lambda runs once, even with concurrent first callers, and the object is never deleted, so
  // the reference stays good during exit. Only the text is set; the numbers keep their -1
  // defaults.
  static const KernelVersion* version = [] {
    KernelVersion* v = new KernelVersion;
    v->text = "<The kernel version is not available on this platform>";
    return v;
  }();
  return *version;
}

void InitCalyra(const char* usage, int* argc, char*** argv, bool remove_flags,
                bool privilege_notes) {
  {
    std::lock_guard<std::mutex> guard(StateLock());
    // The old state is kept and checked after the write, so a second call after a finished first
    // one fails with 2 vs. 0.
    const int32_t previous_init_calyra_state = g_init_state;
    g_init_state = DURING_INIT_CALYRA;
    CHECK_EQ(previous_init_calyra_state, BEFORE_INIT_CALYRA);
  }
  if (usage != nullptr && usage[0] != '\0') SetUsageMessage(usage);
  RecordMainThread();
  {
    const time_t now = time(nullptr);
    char start_time[64];
    // ctime_r returns the buffer it was given, or null on failure, so comparing pointers is the
    // success test.
    CHECK(start_time == ctime_r(&now, start_time));
    *g_start_time_text = start_time;
    // ctime text ends in a line feed, which is dropped here.
    if (!g_start_time_text->empty()) g_start_time_text->pop_back();
  }
  // Done before parsing so that an explicit --datadir wins. An empty variable counts as unset.
  const char* tmpdir = std::getenv("TEST_TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] != '\0') SetFlagValueByName("datadir", tmpdir);
  RecordStartTime();

  // The next line runs the initialiser's body, which is fatal unless this boolean is true, so it
  // is set just before and cleared just after.
  g_doing_command_line_flags_parsing = true;
  REQUIRE_MODULE_INITIALIZED(command_line_flags_parsing);
  g_doing_command_line_flags_parsing = false;

  ParseCommandLineFlagsNoHelp(argc, argv, remove_flags);
  SetCommandLineFlagsParsed();
  base_logging::InitRawLogTimeZone();
  HandleHelpRequestsAndExit();
  MaybeInvokeDebugger("InitCalyra");

  // The second window opens only when parsing is complete; a help request that ends the process
  // never gets here.
  g_after_command_line_flags_parsing = true;
  REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed);
  g_after_command_line_flags_parsing = false;

  const bool quiet = init_settings::quiet;
  const KernelVersion& kernel = GetKernelVersion();
  if (!quiet) LOG(INFO) << kernel.text;

  if (init_settings::nice_level != 0) {
    // nice returns the new level, and -1 is a legal one: from 0, a change of -1 gives -1. Only
    // errno tells that from a failure, so it is cleared before and tested after.
    errno = 0;
    const int rc = nice(init_settings::nice_level);
    const int err = errno;
    if (rc == -1 && err != 0) {
      LOG(FATAL) << "Error : " << std::strerror(err) << "\n"
                 << "Could not change the nice priority level by " << init_settings::nice_level;
    } else if (!quiet) {
      LOG(INFO) << "Changed the nice priority level by " << init_settings::nice_level;
    }
  }

  if (privilege_notes) LogRunningWithoutPrivilegeChange();

  std::string style = init_settings::mlock_style;
  // Only an empty setting looks at the environment; an explicit "none" keeps the hint from being
  // used.
  if (style.empty()) {
    const char* hint = std::getenv("CALYRA_MLOCK_HINT");
    if (hint != nullptr && hint[0] != '\0') style = hint;
  }
  ApplyMLockStyle(style);

  if (!quiet) LogStartupLines();
  base_logging::InstallUnhandledExceptionHandler();

  // Runs late so that initialisers can read parsed flags. Both parsing booleans are false again by
  // now, so those two initialisers depend on having run in their windows above.
  RunInitializers("module");
  // Quiet covers this start-up only; later readers see false.
  init_settings::quiet = false;
  std::atexit(&TakeAndReleaseStateLock);
  {
    std::lock_guard<std::mutex> guard(StateLock());
    // Set after the initialisers, so the state still says "during" while they run.
    g_init_state = AFTER_INIT_CALYRA;
  }
  NotifyProcessStateChange(&kInitCalyraDone, nullptr);
}

void InitCalyraWithUsage(const char* usage, int* argc, char*** argv, bool remove_flags) {
  InitCalyra(usage, argc, argv, remove_flags, true);
}

}  // namespace base

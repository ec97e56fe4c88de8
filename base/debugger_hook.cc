/*
 * Chooses a debugger command, runs it in a forked shell and holds the process until a debugger
 * attaches or the command ends. MaybeInvokeDebugger picks the command and InvokeDebugger forks;
 * the child expands the tokens and replaces itself with the shell. Meanwhile the parent polls both
 * the child and IsBeingTraced, which looks for a tracer in the process's status file.
 * NotifyProcessStateChange stands apart and just logs.
 */
#include "base/debugger_hook.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"

namespace base {

namespace debugger_settings {
std::string debugger_command;
}  // namespace debugger_settings

// Callers must pass this array itself, since its address is what gets compared.
const char kFailureSignalHandlerInvoker[] = "FailureSignalHandler";
const ProcessState kInitCalyraDone = {"InitCalyraDone"};

namespace {
// Includes the terminating zero, so an expanded command has at most 1023 characters.
constexpr size_t kCommandBufferSize = 1024;
constexpr int kReattachSeconds = 60;
}  // namespace

// The setting comes first; when it is not empty, the environment is not consulted.
void MaybeInvokeDebugger(const char* invoker_name) {
  CHECK(invoker_name != nullptr);
  if (!debugger_settings::debugger_command.empty()) {
    InvokeDebugger(invoker_name, debugger_settings::debugger_command.c_str());
    return;
  }
  const char* prefix = std::getenv("CALYRA_DEBUG_ON_FAILURE");
  // Compared by identity: only the failure handler's own constant qualifies.
  if (prefix != nullptr && prefix[0] != '\0' && invoker_name == kFailureSignalHandlerInvoker) {
    char command[kCommandBufferSize];
    // The doubled percent signs leave tokens for the later expansion: "gdb" becomes "gdb %f %p".
    std::snprintf(command, sizeof(command), "%s %%f %%p", prefix);
    InvokeDebugger(kFailureSignalHandlerInvoker, command);
  }
}

// Goes over the command once, so a percent sign inside the invoker name is not expanded again.
// `out_size` must be at least 1. After an error, `out` holds the part expanded so far.
DebuggerCommandExpansion ExpandDebuggerCommand(const char* command, int pid,
                                               const char* invoker_name, char* out, size_t out_size,
                                               char* bad_token) {
  char pid_text[16];
  std::snprintf(pid_text, sizeof(pid_text), "%d", pid);
  char exe_text[32];
  std::snprintf(exe_text, sizeof(exe_text), "/proc/%d/exe", pid);
  size_t used = 0;
  out[0] = '\0';
  for (const char* p = command; *p != '\0'; ++p) {
    // A plain character becomes a one-character string, so that it shares the length check and
    // copy with the tokens.
    char single[2] = {*p, '\0'};
    const char* piece = single;
    if (*p == '%') {
      const char token = p[1];
      // Tested before p advances; otherwise the loop would step past the end of the command.
      if (token == '\0') return DebuggerCommandExpansion::kTrailingPercent;
      ++p;
      switch (token) {
        case '%':
          piece = "%";
          break;
        case 'f':
          piece = exe_text;
          break;
        case 'p':
          piece = pid_text;
          break;
        case 'w':
          piece = invoker_name;
          break;
        default:
          *bad_token = token;
          return DebuggerCommandExpansion::kUnknownToken;
      }
    }
    const size_t length = std::strlen(piece);
    // ">=" keeps room for the zero: with 1024 bytes and 1020 used, the 12 characters of
    // "/proc/42/exe" are refused.
    if (used + length >= out_size) return DebuggerCommandExpansion::kTooLong;
    std::memcpy(out + used, piece, length + 1);
    used += length;
  }
  return DebuggerCommandExpansion::kOk;
}

void InvokeDebugger(const char* invoker_name, const char* command) {
  // Taken before the fork, so that the tokens name the process to debug and not the child.
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork (debugger)");
    return;
  }
  // The child leaves through exec or _exit, so it neither runs the parent's exit handlers nor
  // flushes copies of its buffered output.
  if (child == 0) {
    const char* shell = std::getenv("SHELL");
    if (shell == nullptr) shell = "/bin/sh";
    char expanded[kCommandBufferSize];
    char bad_token = 0;
    switch (ExpandDebuggerCommand(command, parent, invoker_name, expanded, sizeof(expanded),
                                  &bad_token)) {
      case DebuggerCommandExpansion::kOk:
        break;
      case DebuggerCommandExpansion::kTrailingPercent:
        std::fprintf(stderr, "Unexpected trailing '%%'\n");
        _exit(1);
      case DebuggerCommandExpansion::kUnknownToken:
        std::fprintf(stderr, "Unknown token '%%%c'\n", bad_token);
        _exit(1);
      case DebuggerCommandExpansion::kTooLong:
        _exit(1);
    }
    execl(shell, shell, "-c", expanded, static_cast<char*>(nullptr));
    std::perror("exec (debugger)");
    _exit(1);
  }
  // Searches the unexpanded command, so this return happens even if the child fails to expand it.
  // The child is not waited for here.
  if (std::strstr(command, "INVOKE_DEBUGGER_WAIT_FOR_ATTACH=0") != nullptr) return;
  // Without a terminal nobody can type "continue": the debugger resumes us.
  if (!isatty(STDIN_FILENO)) kill(parent, SIGSTOP);
  bool attached = false;
  int status = 0;
  for (;;) {
    const pid_t result = waitpid(child, &status, WNOHANG);
    VLOG(1) << "child_id " << result << ", exit_status " << status;
    // Zero means the child is still running; its end or a waitpid error leaves the loop.
    if (result != 0) break;
    poll(nullptr, 0, 100);
    if (!attached && IsBeingTraced()) attached = true;
    VLOG(1) << "done " << attached;
    if (attached) return;
  }
  // This is the raw wait status: an exit code of 1 shows as 256, and death by a signal is nonzero
  // too.
  if (status != 0) {
    std::fprintf(stderr,
                 "Debugger (pid=%d) exited with status=%d\nYou have %d seconds to re-attach to "
                 "pid=%d\n",
                 static_cast<int>(child), status, kReattachSeconds, static_cast<int>(parent));
    sleep(kReattachSeconds);
  }
}

bool IsBeingTraced() { return StatusFileShowsTracer("/proc/self/status", 150); }

bool StatusFileShowsTracer(const char* path, size_t max_bytes) {
  char buffer[kMaxStatusBytes];
  if (max_bytes > sizeof(buffer)) max_bytes = sizeof(buffer);
  if (max_bytes == 0) return false;
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  const ssize_t n = read(fd, buffer, max_bytes);
  bool traced = false;
  if (n > 0) {
    // Overwrites the last byte instead of adding one, because the read may have filled the buffer.
    buffer[n - 1] = '\0';
    const char* tag = std::strstr(buffer, "TracerPid:\t");
    if (tag != nullptr) {
      // The terminator may have replaced the newline after a "0" (how many
      // bytes come before the tag depends on the process's ids), and a cut
      // value shows no tracer: neither may read as traced.
      const char* value = tag + std::strlen("TracerPid:\t");
      const bool zero = value[0] == '0' && (value[1] == '\n' || value[1] == '\0');
      traced = value[0] != '\0' && !zero;
    }
  }
  close(fd);
  return traced;
}

bool NotifyProcessStateChange(const ProcessState* state, const char* data) {
  if (state == nullptr) return false;
  VLOG(1) << "Process state change notification: " << state->name << " "
          << (data != nullptr ? data : "");
  return true;
}

}  // namespace base

// The debugger hook: at chosen moments the process runs a configured shell
// command (typically one that attaches a debugger to it) and waits for it.
// Nothing runs unless a command is configured: the debugger_command setting,
// or, only when the failure signal handler calls the hook, the environment
// variable CALYRA_DEBUG_ON_FAILURE (run as "<value> %f %p"). The command comes
// from the process's own configuration; running it is the hook's job.
#ifndef BASE_DEBUGGER_HOOK_H_
#define BASE_DEBUGGER_HOOK_H_

#include <cstddef>
#include <string>

namespace base {

namespace debugger_settings {
// Command run by every invoker when not empty. Tokens: %% -> %,
// %f -> /proc/<pid>/exe, %p -> <pid>, %w -> the invoker name.
extern std::string debugger_command;
}  // namespace debugger_settings

// The invoker name of the failure signal handler. The environment command is
// used only when the invoker is this very constant.
extern const char kFailureSignalHandlerInvoker[];

// Chooses the command for `invoker_name` (must not be null) and, when there
// is one, runs InvokeDebugger.
void MaybeInvokeDebugger(const char* invoker_name);

// Forks a shell ($SHELL, else /bin/sh) running `command` with its tokens
// expanded for this process. Returns at once when the command contains
// INVOKE_DEBUGGER_WAIT_FOR_ATTACH=0; otherwise stops the process (when
// standard input is no terminal) and waits until the command ends or a
// debugger attaches. A command that failed leaves 60 seconds to re-attach.
void InvokeDebugger(const char* invoker_name, const char* command);

// The outcome of expanding a debugger command.
enum class DebuggerCommandExpansion {
  kOk,
  kTrailingPercent,  // the command ends in a single '%'
  kUnknownToken,     // '%' followed by anything but %, f, p or w
  kTooLong,          // the result does not fit the buffer
};

// Expands the tokens of `command` for process `pid` and `invoker_name` into
// `out` (`out_size` bytes, always zero-terminated). `bad_token` receives the
// character of an unknown token. Allocates nothing, so a freshly forked
// child of a threaded process may call it.
DebuggerCommandExpansion ExpandDebuggerCommand(const char* command, int pid,
                                               const char* invoker_name, char* out, size_t out_size,
                                               char* bad_token);

// True when another process traces this one (reads the first 150 bytes of
// /proc/self/status).
bool IsBeingTraced();

// True when the first `max_bytes` bytes of the status file at `path` (must
// not be null) carry "TracerPid:\t" followed by a value other than "0". The
// last byte read is overwritten by the terminating zero, so a tag that ends in
// the last byte read is not seen, and a value the terminator cuts counts by
// the characters left of it (none: no tracer). False when the file cannot be opened or read,
// or when `max_bytes` is 0; reads at most kMaxStatusBytes. Allocates nothing,
// so a signal handler or a freshly forked child may call it.
constexpr size_t kMaxStatusBytes = 256;
bool StatusFileShowsTracer(const char* path, size_t max_bytes);

// A named process state, announced with NotifyProcessStateChange.
struct ProcessState {
  const char* name;
};
extern const ProcessState kInitCalyraDone;

// Logs "Process state change notification: <name> <data>" at verbose level
// 1. False for a null state.
bool NotifyProcessStateChange(const ProcessState* state, const char* data);

}  // namespace base

#endif  // BASE_DEBUGGER_HOOK_H_

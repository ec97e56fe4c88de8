/*
 * Chooses between SIGINT and abort by checking, on each call, whether the process's status file
 * shows a tracer.
 */
#include "util/ion/port/break.h"

#include <csignal>
#include <cstdlib>

#include "base/debugger_hook.h"

namespace ion {
namespace port {

bool IsDebuggerAttached() { return ::base::StatusFileShowsTracer("/proc/self/status", 100); }

void BreakOrAbort() {
  if (IsDebuggerAttached()) {
    std::raise(SIGINT);
    return;
  }
  std::abort();
}

}  // namespace port
}  // namespace ion

#include "base/failure_signal_handler.h"

#include <signal.h>

#include <cstring>

#include "base/debugger_hook.h"

namespace base {

namespace {

constexpr int kFailureSignals[] = {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGABRT};

void OnFailureSignal(int signal_number) {
  // Back to the default first, so that a second failure inside the hook, or
  // the re-raise below, ends the process instead of looping.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : kFailureSignals) sigaction(s, &dfl, nullptr);
  MaybeInvokeDebugger(kFailureSignalHandlerInvoker);
  raise(signal_number);
}

}  // namespace

void InstallFailureSignalHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = &OnFailureSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER;
  for (int s : kFailureSignals) sigaction(s, &action, nullptr);
}

}  // namespace base

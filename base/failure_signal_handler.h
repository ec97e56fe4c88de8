// A handler for the signals that mean the process has failed (SIGSEGV,
// SIGILL, SIGFPE, SIGBUS, SIGABRT): it gives the debugger hook its chance
// (base/debugger_hook.h, invoker "FailureSignalHandler", so
// CALYRA_DEBUG_ON_FAILURE applies) and then lets the signal take its default
// course. Start-up does not install it; a program that wants it calls
// InstallFailureSignalHandler itself.
#ifndef BASE_FAILURE_SIGNAL_HANDLER_H_
#define BASE_FAILURE_SIGNAL_HANDLER_H_

namespace base {

// Installs the handler for the failure signals. Safe to call more than once.
void InstallFailureSignalHandler();

}  // namespace base

#endif  // BASE_FAILURE_SIGNAL_HANDLER_H_

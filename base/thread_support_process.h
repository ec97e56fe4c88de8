// The process-exiting flag: set once when process exit begins (the exit-hang
// guard of the thread library installs the exit handler that sets it).
#ifndef BASE_THREAD_SUPPORT_PROCESS_H_
#define BASE_THREAD_SUPPORT_PROCESS_H_

namespace base {

// Goes from false to true only. Async-signal-safe.
void SetProcessExiting();
bool ProcessIsExiting();

// The process id.
int ProcessId();

}  // namespace base

#endif  // BASE_THREAD_SUPPORT_PROCESS_H_

// Stack dumps for dying processes, and the handlers that print them: the raw
// logger's abort hook, the terminate handler, and the pure-virtual-call target.
#ifndef BASE_STACK_TRACE_H_
#define BASE_STACK_TRACE_H_

namespace base_logging {

// Receives one line of a stack dump (NUL-terminated, ending in a newline).
using StackTraceWriter = void (*)(const char* text, void* arg);

// Writes text to standard error with one write(2); leaves errno unchanged.
void WriteToStderr(const char* text, void* arg);

// Writes the calling thread's stack, innermost frame first and at most 32
// frames, one line per frame: "    @ " + the address right-aligned in 18
// characters + two blanks + the symbol name ("(unknown)" when there is none).
// Skips this function's frame and `skip` more. Uses only stack buffers.
void DumpStackTrace(int skip, StackTraceWriter writer, void* arg);

// DumpStackTrace(1, WriteToStderr, nullptr), then abort().
[[noreturn]] void DumpStackTraceAndAbort();

// Whether stack dumps look up symbol names (on by default). Without names each
// line ends after the address.
void SetSymbolizeStackTrace(bool on);
bool SymbolizeStackTrace();

// Logs FATAL "C++ pure virtual method on class <name> invoked in
// constructor/destructor; ..." for the polymorphic `object` whose pure virtual
// method was called, and aborts.
[[noreturn]] void PureVirtualHandler(const void* object);

// The terminate handler: writes "Unhandled exception:\n" and the stack to
// standard error, then calls the handler it replaced (abort() when none).
[[noreturn]] void UnhandledExceptionHandler();

// Makes UnhandledExceptionHandler the terminate handler, remembering the one it
// replaces. Installing it again keeps the first remembered handler.
void InstallUnhandledExceptionHandler();

}  // namespace base_logging

#endif  // BASE_STACK_TRACE_H_

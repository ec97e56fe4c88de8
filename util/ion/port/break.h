// Breaking into a debugger, or aborting when there is none.
#ifndef UTIL_ION_PORT_BREAK_H_
#define UTIL_ION_PORT_BREAK_H_

namespace ion {
namespace port {

// True when the first 100 bytes of /proc/self/status show a tracer other
// than 0. A "TracerPid:" line beyond those bytes (a long process name pushes
// it out) reports no debugger. False when the file cannot be read.
bool IsDebuggerAttached();

// With a debugger attached, raises SIGINT so that the debugger stops the
// program here, and returns when it is continued; otherwise aborts.
void BreakOrAbort();

}  // namespace port
}  // namespace ion

#endif  // UTIL_ION_PORT_BREAK_H_

// Hooks that make abseil's allocation-free raw logger (ABSL_RAW_LOG) and its
// internal log function (ABSL_INTERNAL_LOG) fit this library's output. They are
// registered by a static initialiser, so they work before main. abseil keeps
// one hook of each kind per process: when several libraries carrying this code
// are loaded, the first to register serves them all.
#ifndef BASE_RAW_LOGGING_H_
#define BASE_RAW_LOGGING_H_

#include "absl/base/log_severity.h"

namespace base_logging {

// Writes "%c%02d%02d %02d:%02d:%02d.%06ld %7u %s:%d] RAW: " (severity letter,
// month, day, hour, minute, second, microseconds, kernel thread id, base name
// of file after its last '/' or '\\', line) at *buf. Before InitRawLogTimeZone
// the date and time read as zeros and the seconds field holds the seconds since
// the epoch. Advances *buf and shrinks *size only when the whole prefix fits.
// Always returns true (the line is to be written). Allocates nothing.
bool RawLogPrefix(absl::LogSeverity severity, const char* file, int line, char** buf, int* size);

// Ends a raw FATAL line: dumps the stack to standard error and aborts.
[[noreturn]] void RawLogAbortHook(const char* file, int line, const char* buf_start,
                                  const char* prefix_end, const char* buf_end);

// Publishes the local time zone for RawLogPrefix. Start-up calls it once after
// flag parsing; later calls do nothing.
void InitRawLogTimeZone();

// The text after the last '/' or '\\' of path.
const char* RawLogBaseName(const char* path);

}  // namespace base_logging

#endif  // BASE_RAW_LOGGING_H_

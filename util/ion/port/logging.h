// Log severities and the log entry writer: where a finished log statement's
// text goes. The default writer sends each line to the Android log with the
// tag "Ion" and the whole text to standard error.
#ifndef UTIL_ION_PORT_LOGGING_H_
#define UTIL_ION_PORT_LOGGING_H_

#include <string>

namespace ion {
namespace port {

enum LogSeverity {
  INFO = 0,
  WARNING = 1,
  ERROR = 2,
  FATAL = 3,
  DFATAL = 4,
};

// "INFO", "WARNING", "ERROR", "FATAL", "DFATAL"; "<Unknown severity>" for any
// other value. The result is a static string.
const char* LogSeverityName(int severity);

// The Android log priority of `severity`: info, warn, error, fatal for
// DFATAL too; info for a value outside the enum.
int LogSeverityToAndroidPriority(int severity);

class LogEntryWriter {
 public:
  LogEntryWriter() = default;
  LogEntryWriter(const LogEntryWriter&) = delete;
  LogEntryWriter& operator=(const LogEntryWriter&) = delete;
  virtual ~LogEntryWriter() = default;

  // Writes `message`, a text of zero or more lines, at `severity`. Must be
  // safe to call from several threads at once.
  virtual void Write(int severity, const std::string& message) = 0;
};

// The process-wide writer, created on first use and deleted at exit by the
// static-deleter registry. Each line of a message (split at "\n"; a final
// newline adds no empty line, an empty line between two newlines stays) is
// one Android log entry with tag "Ion"; then "<severity name> <message>\n"
// goes to standard error. Never null; the writer stays owned by the registry.
LogEntryWriter* GetDefaultLogEntryWriter();

}  // namespace port
}  // namespace ion

#endif  // UTIL_ION_PORT_LOGGING_H_

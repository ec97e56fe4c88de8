// Log statements: ION_LOG(INFO) << ...;. The text of a statement is not kept:
// it goes into a stream that discards everything. Only a FATAL statement has
// an effect, at its end: a stack dump through the log entry writer, then a
// break into an attached debugger or an abort.
#ifndef UTIL_ION_BASE_LOGGING_H_
#define UTIL_ION_BASE_LOGGING_H_

#include <ostream>

#include "util/ion/port/logging.h"

namespace ion {
namespace base {

// Accepts and drops anything a stream would take, manipulators included. It
// has no state, so any number of threads may write to it at once.
class NullLogStream {
 public:
  template <typename T>
  const NullLogStream& operator<<(const T&) const {
    return *this;
  }
  const NullLogStream& operator<<(std::ostream& (*)(std::ostream&)) const { return *this; }

  // The one process-wide instance.
  static const NullLogStream& Get();
};

// The end of a statement of `severity`. Nothing but for FATAL: under the
// process-wide fatal-log mutex, writes "Dumping stack:\n" plus the current
// stack (empty in this build) and "\n" through the default log entry writer
// at FATAL, then calls port::BreakOrAbort. Returns only when a debugger
// continued the program.
void FinishLogStatement(int severity);

// One statement: its stream, and FinishLogStatement when it ends.
class LogStatement {
 public:
  explicit LogStatement(int severity) : severity_(severity) {}
  LogStatement(const LogStatement&) = delete;
  LogStatement& operator=(const LogStatement&) = delete;
  ~LogStatement() { FinishLogStatement(severity_); }

  const NullLogStream& stream() const { return NullLogStream::Get(); }

 private:
  const int severity_;
};

}  // namespace base
}  // namespace ion

#define ION_LOG(severity) ::ion::base::LogStatement(::ion::port::severity).stream()

#endif  // UTIL_ION_BASE_LOGGING_H_

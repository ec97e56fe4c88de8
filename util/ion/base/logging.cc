#include "util/ion/base/logging.h"

#include <mutex>
#include <string>

#include "util/ion/port/break.h"

namespace ion {
namespace base {
namespace {

// This build captures no frames, so the formatted trace is empty.
std::string FormattedStackTrace() { return std::string(); }

std::mutex& FatalLogMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: exit may log
  return *mutex;
}

}  // namespace

const NullLogStream& NullLogStream::Get() {
  static const NullLogStream stream;
  return stream;
}

void FinishLogStatement(int severity) {
  if (severity != port::FATAL) return;
  {
    std::lock_guard<std::mutex> lock(FatalLogMutex());
    port::GetDefaultLogEntryWriter()->Write(port::FATAL,
                                            "Dumping stack:\n" + FormattedStackTrace() + "\n");
  }
  port::BreakOrAbort();
}

}  // namespace base
}  // namespace ion

// Minimal logging used only while the base library is not in the tree: the
// same macros, one line per message to the Android log under "native".
#ifndef FORMATS_INTERNAL_BASE_STUB_BASE_LOGGING_H_
#define FORMATS_INTERNAL_BASE_STUB_BASE_LOGGING_H_

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/android/log.h"

namespace base_stub {

// The values index kPriority in ~LogMessage, so both must keep the same order.
enum Severity { INFO = 0, WARNING = 1, ERROR = 2, FATAL = 3 };

class LogMessage {
 public:
  // Members are initialised in declaration order, so errno is saved before stream_ is built.
  LogMessage(const char* file, int line, int severity) : severity_(severity), saved_errno_(errno) {
    const char* slash = std::strrchr(file, '/');
    stream_ << (slash ? slash + 1 : file) << ":" << line << " ";
  }
  // Runs at the end of the logging statement, when the streamed text is complete. Restoring errno
  // keeps logging from disturbing the caller's error handling, and a FATAL message is written
  // before the abort.
  ~LogMessage() {
    static const int kPriority[] = {ANDROID_LOG_INFO, ANDROID_LOG_WARN, ANDROID_LOG_ERROR,
                                    ANDROID_LOG_FATAL};
    __android_log_write(kPriority[severity_], "native", stream_.str().c_str());
    errno = saved_errno_;
    if (severity_ == FATAL) std::abort();
  }
  std::ostream& stream() { return stream_; }

 private:
  int severity_;
  int saved_errno_;
  std::ostringstream stream_;
};

// The & binds more loosely than << but tighter than ?:, so it takes the whole streamed message and
// makes it void, like the other branch of CHECK.
struct Voidify {
  void operator&(std::ostream&) {}
};

template <typename T>
T* CheckNotNull(const char* file, int line, const char* text, T* p) {
  if (p == nullptr) {
    // The temporary is destroyed at the end of this statement and aborts, so null is never
    // returned.
    LogMessage(file, line, FATAL).stream() << "Check failed: '" << text << "' Must be non-null";
  }
  return p;
}

}  // namespace base_stub

#define LOG(sev) ::base_stub::LogMessage(__FILE__, __LINE__, ::base_stub::sev).stream()
#define CHECK(c)                                                                     \
  (c) ? (void)0                                                                      \
      : ::base_stub::Voidify() &                                                     \
            ::base_stub::LogMessage(__FILE__, __LINE__, ::base_stub::FATAL).stream() \
                << "Check failed: " #c " "
#define CHECK_NOTNULL(p) ::base_stub::CheckNotNull(__FILE__, __LINE__, #p, (p))

#endif  // FORMATS_INTERNAL_BASE_STUB_BASE_LOGGING_H_

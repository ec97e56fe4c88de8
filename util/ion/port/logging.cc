/*
 * Maps severities to names and Android priorities, and supplies the writer that uses both
 * mappings. A message goes out line by line to the Android log, then whole to standard error. The
 * writer is created through the static-deleter registry, which also owns it.
 */
#include "util/ion/port/logging.h"

#include <cstdio>

#include "platform/android/log.h"
#include "util/ion/base/static_deleter.h"

namespace ion {
namespace port {
namespace {

class AndroidLogEntryWriter : public LogEntryWriter {
 public:
  void Write(int severity, const std::string& message) override {
    const int priority = LogSeverityToAndroidPriority(severity);
    // The Android log takes one entry per line; logcat would otherwise show a
    // multi-line message as one entry with the lines run together.
    size_t start = 0;
    // For "first\n\nthird", start moves 0, 6, 7, 13 and yields "first", "" and "third". A final
    // newline leaves start equal to the size, so no empty entry follows.
    while (start < message.size()) {
      size_t end = message.find('\n', start);
      if (end == std::string::npos) end = message.size();
      const std::string line = message.substr(start, end - start);
      __android_log_write(priority, "Ion", line.c_str());
      start = end + 1;
    }
    std::fprintf(stderr, "%s %s\n", LogSeverityName(severity), message.c_str());
  }
};

}  // namespace

const char* LogSeverityName(int severity) {
  switch (severity) {
    case INFO:
      return "INFO";
    case WARNING:
      return "WARNING";
    case ERROR:
      return "ERROR";
    case FATAL:
      return "FATAL";
    case DFATAL:
      return "DFATAL";
    default:
      return "<Unknown severity>";
  }
}

int LogSeverityToAndroidPriority(int severity) {
  switch (severity) {
    case WARNING:
      return ANDROID_LOG_WARN;
    case ERROR:
      return ANDROID_LOG_ERROR;
    case FATAL:
    case DFATAL:
      return ANDROID_LOG_FATAL;
    default:
      return ANDROID_LOG_INFO;
  }
}

LogEntryWriter* GetDefaultLogEntryWriter() {
  static std::atomic<LogEntryWriter*> writer{nullptr};
  // Creating the registry calls this function again; that inner call finds the slot already filled
  // and returns, which ends the recursion.
  return base::InstallStaticSingleton<LogEntryWriter, AndroidLogEntryWriter>(
      &writer, "port::LogEntryWriter*", base::StaticDeleterDeleter::GetInstance);
}

}  // namespace port
}  // namespace ion

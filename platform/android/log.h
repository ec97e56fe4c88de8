// Stand-in for the Android log (liblog). Lines are echoed to standard error
// and, while a test captures them, kept in a bounded ring so that the test can
// read what a deliverable logged. Without a capture nothing is kept, so a
// long-running process logs in constant memory.
#ifndef PLATFORM_ANDROID_LOG_H_
#define PLATFORM_ANDROID_LOG_H_

#ifdef __cplusplus
#include <string>
#include <vector>
extern "C" {
#endif

// Priorities, as on the device.
enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,
};

__attribute__((visibility("default"))) int __android_log_write(int prio, const char* tag,
                                                               const char* text);
__attribute__((visibility("default"))) int __android_log_print(int prio, const char* tag,
                                                               const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}  // extern "C"

namespace android_log {

struct Record {
  int priority;
  std::string tag;
  std::string text;
};

// The ring keeps the newest kMaxCapturedRecords records, and drops the oldest
// ones beyond kMaxCapturedBytes of text in all.
constexpr size_t kMaxCapturedRecords = 16384;
constexpr size_t kMaxCapturedBytes = size_t{16} << 20;

// Turns capturing on or off; turning it off drops what was kept. Capturing
// starts on when the environment variable ANDROID_LOG_CAPTURE is "1" (the
// test registration sets it for every test).
__attribute__((visibility("default"))) void SetCapture(bool capture);
// A copy of the records captured since the last Clear(), oldest first.
__attribute__((visibility("default"))) std::vector<Record> Records();
// Drops what was captured and captures from now on: a test's way of asking
// for the lines that follow.
__attribute__((visibility("default"))) void Clear();
// Whether records are also echoed to standard error (default: when the
// environment variable ANDROID_LOG_ECHO is unset or not "0").
__attribute__((visibility("default"))) void SetEcho(bool echo);

}  // namespace android_log
#endif

#endif  // PLATFORM_ANDROID_LOG_H_

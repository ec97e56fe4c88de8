/*
 * Formats a printf-style message into a string sized to fit it, then logs it with its source
 * position and prints it without one.
 */
#include "image_proc/resample/failure_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/android/log.h"

namespace tavik {

void ReportFailure(const char* file, unsigned line, const char* function, const char* format,
                   ...) {
  const char* slash = std::strrchr(file, '/');
  const char* base = slash != nullptr ? slash + 1 : file;
  va_list args;
  va_start(args, format);
  // One pass measures and a second writes, and a va_list cannot be walked twice, so the measuring
  // pass consumes a copy.
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  va_end(args);
  __android_log_print(ANDROID_LOG_ERROR, "libTavik", "[%s:%u]: %s%s%s", base, line, function,
                      ": ", message.c_str());
  std::printf("ERROR: %s%s%s\n", function, ": ", message.c_str());
  std::fflush(stdout);
}

}  // namespace tavik

/*
 * Formats a printf-style report into one string, then sends it to the Android log and to standard
 * output; the variadic functions only wrap their arguments in a va_list and pass it to TavikLogV.
 */
#include "image/tavik/tavik_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/android/log.h"

namespace tavik {

void TavikLogV(TavikLogLevel level, const char* file, unsigned line, const char* function,
               const char* format, va_list args) {
  va_list copy;
  // Measuring consumes a va_list, so it runs on a copy and leaves args unread for the pass that
  // writes the text.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  // The extra 1 counts the terminator, which lands on the string's own. An empty or failed format
  // skips this, and the prefix is still printed.
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  const char* slash = std::strrchr(file, '/');
  const char* base = slash != nullptr ? slash + 1 : file;
  const bool error = level == TavikLogLevel::kError;
  __android_log_print(error ? ANDROID_LOG_ERROR : ANDROID_LOG_WARN, "libTavik", "[%s:%u]: %s%s%s",
                      base, line, function, ": ", text.c_str());
  std::printf(error ? "ERROR: %s%s%s\n" : "WARNING: %s%s%s\n", function, ": ", text.c_str());
  std::fflush(stdout);
}

void TavikLog(TavikLogLevel level, const char* file, unsigned line, const char* function,
              const char* format, ...) {
  va_list args;
  va_start(args, format);
  TavikLogV(level, file, line, function, format, args);
  va_end(args);
}

void ReportFailure(const char* file, unsigned line, const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TavikLogV(TavikLogLevel::kError, file, line, function, format, args);
  va_end(args);
}

}  // namespace tavik

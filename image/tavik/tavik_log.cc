#include "image/tavik/tavik_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/android/log.h"

namespace tavik {

void TavikLog(TavikLogLevel level, const char* file, unsigned line, const char* function,
              const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[1024];
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  const char* slash = strrchr(file, '/');
  const char* base = slash != nullptr ? slash + 1 : file;
  const bool error = level == TavikLogLevel::kError;
  __android_log_print(error ? ANDROID_LOG_ERROR : ANDROID_LOG_WARN, "libTavik", "[%s:%u]: %s%s%s",
                      base, line, function, ": ", text);
  printf(error ? "ERROR: %s%s%s\n" : "WARNING: %s%s%s\n", function, ": ", text);
  fflush(stdout);
}

}  // namespace tavik

// Failure reports of the camera image library: one Android log line with the
// tag "libTavik" and "[file:line]: function: " before the text, then the same
// text after "ERROR: " or "WARNING: " on standard output, flushed.
#ifndef IMAGE_TAVIK_TAVIK_LOG_H_
#define IMAGE_TAVIK_TAVIK_LOG_H_

#include <cstdarg>

namespace tavik {

enum class TavikLogLevel { kWarning, kError };

// `file` is the source path (only the part after its last '/' is printed),
// `function` the name of the reporting function; `format` is printf-style and
// its arguments follow. The text is not truncated.
void TavikLog(TavikLogLevel level, const char* file, unsigned line, const char* function,
              const char* format, ...) __attribute__((format(printf, 5, 6)));
void TavikLogV(TavikLogLevel level, const char* file, unsigned line, const char* function,
               const char* format, va_list args) __attribute__((format(printf, 5, 0)));

// The failure report of the image libraries: TavikLog at kError, for callers
// that report from fixed, documented lines rather than __LINE__.
void ReportFailure(const char* file, unsigned line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace tavik

#define TAVIK_LOG_ERROR(...) \
  ::tavik::TavikLog(::tavik::TavikLogLevel::kError, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define TAVIK_LOG_WARNING(...) \
  ::tavik::TavikLog(::tavik::TavikLogLevel::kWarning, __FILE__, __LINE__, __func__, __VA_ARGS__)

#endif  // IMAGE_TAVIK_TAVIK_LOG_H_

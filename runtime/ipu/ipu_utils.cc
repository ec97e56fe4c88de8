/*
 * Failed checks end in AssertFailed, which prints and aborts; FormatFitting calls it for text that
 * does not fit, while ReportCallError returns if the error hook does, so its caller asserts
 * afterwards.
 */
#include "runtime/ipu/ipu_utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define IPU_SOURCE_PATH "runtime/ipu/ipu_utils"

namespace IPU {

void AssertFailed(void* user_context, const char* source, int line, const char* condition) {
  char text[1024];
  snprintf(text, sizeof(text), "%s:%d Assert failed: %s\n", source, line, condition);
  halide_print(user_context, text);
  abort();
}

void ReportCallError(void* user_context, const char* call, OskError code) {
  char text[1024];
  snprintf(text, sizeof(text), "%s error: %d", call, static_cast<int>(code));
  halide_error(user_context, text);
}

bool ends_with(const char* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr) return false;
  size_t n = strlen(text), m = strlen(suffix);
  // The length test comes first, because a longer suffix would make the start position fall before
  // the text.
  return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

void FormatFitting(void* user_context, const char* source, int line, char* buffer, size_t size,
                   const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, size, format, args);
  va_end(args);
  // The returned length excludes the terminator, so n equal to size is already cut: 8 bytes hold 7
  // characters.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    AssertFailed(user_context, source, line, "formatted text fits its buffer");
  }
}

}  // namespace IPU

#undef IPU_SOURCE_PATH

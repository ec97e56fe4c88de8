/*
 * Formats printf-style text into std::string and narrows strtol to 32 bits. The variadic functions
 * open an argument list and hand it to StringAppendV, which tries a stack buffer first and formats
 * again on the heap when the text does not fit.
 */
#include "base/stringprintf.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <climits>
#include <memory>

void StringAppendV(std::string* dst, const char* format, va_list ap) {
  char space[1024];
  va_list copy;
  // vsnprintf leaves the list it is given unusable, so each pass gets a fresh copy.
  va_copy(copy, ap);
  int result = vsnprintf(space, sizeof(space), format, copy);
  va_end(copy);
  if (result < 0) return;
  // The terminating NUL needs a byte too: 1023 characters fit, 1024 take the heap path.
  if (result < static_cast<int>(sizeof(space))) {
    dst->append(space, static_cast<size_t>(result));
    return;
  }
  // Too long for the stack buffer: the first call told us the exact length.
  const size_t length = static_cast<size_t>(result) + 1;
  std::unique_ptr<char[]> buffer(new char[length]);
  va_copy(copy, ap);
  int second = vsnprintf(buffer.get(), length, format, copy);
  va_end(copy);
  if (second >= 0 && second <= result) dst->append(buffer.get(), static_cast<size_t>(second));
}

void StringAppendF(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}

std::string StringPrintf(const char* format, ...) {
  std::string result;
  va_list ap;
  va_start(ap, format);
  StringAppendV(&result, format, ap);
  va_end(ap);
  return result;
}

const std::string& SStringPrintf(std::string* dst, const char* format, ...) {
  // The old text goes before formatting starts, so the arguments must not point into *dst.
  dst->clear();
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
  return *dst;
}

int32_t StrToInt32(const char* text, char** end, int base) {
  const int saved_errno = errno;
  // strtol does not reset errno on success, so a stale ERANGE would look like an overflow.
  errno = 0;
  const long value = strtol(text, end, base);
  if (errno == ERANGE && value == LONG_MIN) return INT32_MIN;
  if (errno == ERANGE && value == LONG_MAX) return INT32_MAX;
  // Where long is 64 bits strtol accepts what int32_t cannot hold.
  if (value < INT32_MIN) {
    errno = ERANGE;
    return INT32_MIN;
  }
  if (value > INT32_MAX) {
    errno = ERANGE;
    return INT32_MAX;
  }
  // An error that strtol did report, such as EINVAL, stays in place.
  if (errno == 0) errno = saved_errno;
  return static_cast<int32_t>(value);
}

// printf-style formatting into std::string without a fixed length limit, and
// a bounded conversion of text to a 32-bit integer.
#ifndef BASE_STRINGPRINTF_H_
#define BASE_STRINGPRINTF_H_

#include <stdarg.h>
#include <stdint.h>

#include <string>

// Appends the text that vsnprintf makes of `format` and `ap` to *dst (not
// null). `ap` is only copied, never consumed, so the caller may still va_end
// it. A formatting error (negative vsnprintf result) leaves *dst unchanged.
// Texts shorter than 1024 bytes are formatted once, on the stack.
void StringAppendV(std::string* dst, const char* format, va_list ap);

// The variadic form of StringAppendV.
void StringAppendF(std::string* dst, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The formatted text as a new string (empty on a formatting error).
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces *dst with the formatted text and returns *dst. On a formatting
// error *dst ends up empty.
const std::string& SStringPrintf(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// strtol(text, end, base) narrowed to 32 bits. A value below INT32_MIN or
// above INT32_MAX (whether strtol itself overflowed or not) gives INT32_MIN or
// INT32_MAX with errno set to ERANGE. Otherwise errno is as strtol left it:
// when strtol reported no error, errno is restored to its value before the
// call, so callers can set errno to 0 beforehand and test it afterwards.
// `end` may be null; text without digits gives 0 with *end == text.
int32_t StrToInt32(const char* text, char** end, int base);

#endif  // BASE_STRINGPRINTF_H_

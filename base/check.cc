/*
 * Builds the text of failed checks and ends the process. CheckOpMessageBuilder collects the
 * expression and both operands in a stream, giving text such as "value < 1ull << width (256 vs.
 * 256)", and LogMessageFatal logs a message and aborts when destroyed. The CheckOpValue overloads
 * keep characters and null pointers readable.
 */
#include "base/check.h"

#include <stdlib.h>

namespace base_logging {

LogMessageFatal::LogMessageFatal(const char* file, int line) : LogMessage(file, line, FATAL) {}

LogMessageFatal::LogMessageFatal(const char* file, int line, std::string* check_string)
    : LogMessage(file, line, FATAL) {
  *this << "Check failed: " << *check_string << " ";
}

LogMessageFatal::~LogMessageFatal() {
  // The text must go out first: abort ends the process before the base class destructor could run.
  Flush();
  abort();
}

void CheckNotNullFailed(const char* file, int line, const char* expression) {
  LogMessageFatal(file, line) << "Check failed: '" << expression << "' Must be non NULL";
  abort();  // Not reached: the message aborts.
}

CheckOpMessageBuilder::CheckOpMessageBuilder(const char* expression)
    : stream_(new std::ostringstream) {
  *stream_ << expression << " (";
}

CheckOpMessageBuilder::~CheckOpMessageBuilder() { delete stream_; }

std::ostream* CheckOpMessageBuilder::ForVar2() {
  *stream_ << " vs. ";
  return stream_;
}

std::string* CheckOpMessageBuilder::NewString() {
  *stream_ << ")";
  // The string is allocated with new and handed over to the caller.
  return new std::string(stream_->str());
}

namespace {
void CharValue(std::ostream* os, unsigned char byte) {
  // Printable ASCII is quoted, so 65 shows as 'A', while a newline shows as "char value 10".
  if (byte >= 32 && byte <= 126) {
    *os << "'" << static_cast<char>(byte) << "'";
  } else {
    *os << "char value " << static_cast<int>(byte);
  }
}
}  // namespace

void CheckOpValue(std::ostream* os, char value) {
  CharValue(os, static_cast<unsigned char>(value));
}
void CheckOpValue(std::ostream* os, signed char value) {
  CharValue(os, static_cast<unsigned char>(value));
}
void CheckOpValue(std::ostream* os, unsigned char value) { CharValue(os, value); }
void CheckOpValue(std::ostream* os, std::nullptr_t) { *os << "nullptr"; }
void CheckOpValue(std::ostream* os, const char* value) {
  // Streaming a null C string would put the stream in a failed state and lose
  // the rest of the message.
  *os << (value != nullptr ? value : "(null)");
}

}  // namespace base_logging

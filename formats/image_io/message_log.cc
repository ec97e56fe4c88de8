/*
 * Formats log entries, keeps them in one process-wide list and echoes each through a replaceable
 * writer. Format joins virtual parts, so a subclass can change one of them alone. Add, Clear,
 * Entries and SetWriter take the same mutex, which guards both the list and the writer.
 */
#include "formats/image_io/message_log.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace pixform {
namespace image_io {

std::string MessageWriter::Format(const LogEntry& entry) {
  return CategoryText(entry.type) + ":" + DescriptionText(entry.type, entry.system_errno) + ":" +
         entry.text;
}

std::string MessageWriter::CategoryText(int type) { return type == kStatus ? "STATUS" : "ERROR"; }

std::string MessageWriter::DescriptionText(int type, int system_errno) {
  switch (type) {
    case kStdLibError: {
      if (system_errno <= 0) return "Unknown";
      // Returning a std::string copies the text before buf goes out of scope.
      char buf[256];
      // The GNU form may return a static text instead of filling buf.
      return strerror_r(system_errno, buf, sizeof(buf));
    }
    case kPrematureEndOfData:
      return "Premature end of data";
    case kStringNotFound:
      return "String not found";
    case kDecodingError:
      return "Decoding error";
    default:
      return "";
  }
}

void CoutMessageWriter::Emit(const LogEntry& entry) { std::cout << Format(entry) << std::endl; }

MessageLog::MessageLog() : writer_(new CoutMessageWriter) {}

MessageLog& MessageLog::Get() {
  // Function-local statics are initialised once even when first reached from
  // several threads at a time.
  static MessageLog* log = new MessageLog;
  // The log is never deleted, so code that runs at exit can still use it.
  return *log;
}

void MessageLog::Add(int type, const std::string& text) {
  LogEntry entry;
  entry.type = type;
  // Saved early, because copying the text, locking or writing may change errno.
  entry.system_errno = type == kStdLibError ? errno : 0;
  entry.text = text;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(entry);
  // Emit runs under the lock, which keeps the echo in list order. A writer must not call the log
  // from here, as it would lock the same mutex twice.
  if (writer_) writer_->Emit(entry);
}

void MessageLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

std::vector<LogEntry> MessageLog::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

void MessageLog::SetWriter(std::unique_ptr<MessageWriter> writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  writer_ = std::move(writer);
}

}  // namespace image_io
}  // namespace pixform

// The process-wide log of the image_io layer. Each entry is kept until the
// entries are cleared and is echoed by the log's writer as it is added.
#ifndef FORMATS_IMAGE_IO_MESSAGE_LOG_H_
#define FORMATS_IMAGE_IO_MESSAGE_LOG_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pixform {
namespace image_io {

enum LogEntryType {
  kStatus = 0,
  kStdLibError = 1,
  kPrematureEndOfData = 2,
  kStringNotFound = 3,
  kDecodingError = 4,
};

struct LogEntry {
  int type = kStatus;
  int system_errno = 0;  // Saved only for kStdLibError.
  std::string text;
};

class MessageWriter {
 public:
  virtual ~MessageWriter() = default;
  virtual void Emit(const LogEntry& entry) = 0;
  // CategoryText + ":" + DescriptionText + ":" + text.
  virtual std::string Format(const LogEntry& entry);
  // "STATUS" for kStatus, "ERROR" otherwise.
  virtual std::string CategoryText(int type);
  // The C library's text for a positive errno of a kStdLibError entry (else
  // "Unknown"), or the fixed text of the other types.
  virtual std::string DescriptionText(int type, int system_errno);
};

// Writes each formatted entry and a line end to standard output.
class CoutMessageWriter : public MessageWriter {
 public:
  void Emit(const LogEntry& entry) override;
};

// Safe to use from several threads: it is created once and its list is
// guarded.
class MessageLog {
 public:
  static MessageLog& Get();

  // Appends an entry (saving errno for kStdLibError) and emits it.
  void Add(int type, const std::string& text);
  void Clear();
  std::vector<LogEntry> Entries() const;
  // Replaces the writer (tests use this to silence or capture the echo).
  void SetWriter(std::unique_ptr<MessageWriter> writer);

 private:
  MessageLog();
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
  std::unique_ptr<MessageWriter> writer_;
};

}  // namespace image_io
}  // namespace pixform

#endif  // FORMATS_IMAGE_IO_MESSAGE_LOG_H_

// One log statement: base_logging::LogMessage collects the streamed text and,
// when destroyed, writes one line to the Android log (tag "native") and to
// standard error, then feeds the registered sinks. Most code uses the macros of
// base/logging.h instead of this class.
#ifndef BASE_LOG_MESSAGE_H_
#define BASE_LOG_MESSAGE_H_

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace base_logging {

// Severities. Values outside 0-3 given to a LogMessage are clamped: below 0 to
// INFO, above 3 to ERROR (never FATAL).
using LogSeverity = int32_t;
constexpr LogSeverity INFO = 0;
constexpr LogSeverity WARNING = 1;
constexpr LogSeverity ERROR = 2;
constexpr LogSeverity FATAL = 3;

// "INFO", "WARNING", "ERROR", "FATAL", or "UNKNOWN" for any other value.
const char* LogSeverityName(LogSeverity severity);

// Everything known about one message; sinks receive it once it is flushed.
struct LogMessageData {
  const char* file = nullptr;       // As given; not copied (callers pass literals).
  const char* base_name = nullptr;  // Points into file, after its last '/'.
  int32_t line = 0;
  LogSeverity severity = INFO;      // Already clamped.
  struct timespec time_stamp = {};  // Wall clock at construction.
  struct tm local_time = {};        // time_stamp's seconds, broken down locally.
  const char* message = nullptr;    // The final text; empty until flushed.
  size_t message_length = 0;
  int32_t verbosity = -1;  // -1 for ordinary messages, else the VLOG level.
};

// The text of error number `error` ("Unknown error %d" when the system has
// none). Leaves errno unchanged.
std::string StrError(int error);

// Gate of log-the-first-N-times statements: while *counter is below n,
// increments it and returns true; afterwards false. Safe to call from several
// threads at one site: the gate opens exactly n times.
bool ShouldLogFirstN(std::atomic<int32_t>* counter, int32_t n);

// The output step of every message: writes `text` (which ends in a newline) to
// the Android log at the priority of severity/verbosity and to standard error
// as "%s : %s"; a FATAL line is followed in the Android log by "terminating.\n".
// Does not abort.
void WriteToAndroidLogAndStderr(LogSeverity severity, int32_t verbosity, const char* tag,
                                const char* text);

// Logs `text` as if from file:line at the (clamped) severity. A FATAL message
// aborts. Registered as abseil's internal log function.
void LogInternalMessage(LogSeverity severity, const char* file, int line, const std::string& text);

// Receives every flushed message. Send calls never overlap; WaitTillSent runs
// after the sends of one message, outside the send lock. A message logged from
// inside Send is written out but not fed to the sinks again.
class LogSink {
 public:
  virtual ~LogSink();
  virtual void Send(const LogMessageData& data) = 0;
  virtual void WaitTillSent() {}
};

// Adds a sink (not owned; it must stay alive until removed). Adding a sink
// twice feeds it twice.
void AddLogSink(LogSink* sink);
// Removes one registration of `sink`; does nothing when it is not listed.
void RemoveLogSink(LogSink* sink);

class LogMessage {
 public:
  // A message at file:line. `file` must outlive the message (a literal).
  LogMessage(const char* file, int line, LogSeverity severity);
  LogMessage(const char* file, int line);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  // Flushes. A FATAL message then aborts; any other restores errno to its
  // value at construction.
  ~LogMessage();

  std::ostream& stream() { return stream_; }

  template <typename T>
  LogMessage& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }
  LogMessage& operator<<(const char* text);
  LogMessage& operator<<(char* text) { return *this << static_cast<const char*>(text); }
  LogMessage& operator<<(const std::string& text);
  LogMessage& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    manipulator(stream_);
    return *this;
  }
  LogMessage& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    manipulator(stream_);
    return *this;
  }

  // Marks a verbose message of `level` (negative levels become 0).
  LogMessage& SetVerbosity(int32_t level);
  // Appends ": <error text> [<errno>]" of the errno saved at construction.
  LogMessage& SetAppendErrno();
  // The message is only pushed onto *lines (not owned); nothing is written.
  LogMessage& SetCaptureVector(std::vector<std::string>* lines);
  // The message text is also stored in *text (not owned), and written as usual.
  LogMessage& SetCaptureString(std::string* text);
  // Replaces the file (and so the base name) and line of the message.
  void SetFileAndLine(const char* file, int line);

  // Emits the message once; later calls do nothing.
  void Flush();

  const LogMessageData& data() const { return *data_; }

 protected:
  LogSeverity severity() const { return data_->severity; }

 private:
  // Appends everything written to it to the message text; never flushes.
  class MessageStreamBuffer : public std::streambuf {
   public:
    explicit MessageStreamBuffer(std::string* text) : text_(text) {}

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

   private:
    std::string* text_;
  };

  int saved_errno_;
  std::unique_ptr<LogMessageData> data_;
  std::string text_;
  MessageStreamBuffer buffer_;
  std::ostream stream_;
  bool append_errno_ = false;
  bool flushed_ = false;
  std::vector<std::string>* capture_vector_ = nullptr;
  std::string* capture_string_ = nullptr;
};

// Turns a streamed message into void, so that conditional macros can be
// written as one expression ("cond ? (void)0 : Voidify() & LOG(...) << x").
struct LogMessageVoidify {
  void operator&(const LogMessage&) const {}
};

namespace internal {
// The text after the last '/' of path (path itself when there is none).
const char* PathBaseName(const char* path);
}  // namespace internal

}  // namespace base_logging

#endif  // BASE_LOG_MESSAGE_H_

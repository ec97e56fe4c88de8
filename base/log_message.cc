/*
 * Turns streamed text into one log line. A LogMessage gathers its text through an unbuffered
 * stream or by direct appends to the same string. Flush, run at the latest by the destructor, adds
 * the errno suffix, serves captures, writes the line and then hands the message to the registered
 * sinks. The sink list is shared by the whole process and guarded by locks, while a per-thread
 * flag keeps a message logged by a sink from being fed back. The destructor ends by aborting for
 * FATAL or by restoring errno.
 */
#include "base/log_message.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "absl/synchronization/mutex.h"
#include "platform/android/log.h"

namespace base_logging {
namespace {

constexpr char kTag[] = "native";

// The sink list outlives every static destructor, so that logging during exit
// stays safe.
struct Sinks {
  absl::Mutex list_mu;
  std::vector<LogSink*> list;  // Guarded by list_mu.
  absl::Mutex send_mu;         // Serialises Send calls.
};

Sinks& GetSinks() {
  static Sinks* sinks = new Sinks;
  return *sinks;
}

// True while this thread runs FeedSinks. Feeding again from inside Send would wait for send_mu,
// which the thread already holds. Being thread_local, the flag does not hold back messages of
// other threads.
thread_local bool in_sink = false;

void FeedSinks(const LogMessageData& data) {
  Sinks& sinks = GetSinks();
  // Held shared through both loops, so RemoveLogSink cannot return while a sink is in use here.
  // For the same reason a sink must not add or remove sinks from Send or WaitTillSent.
  absl::ReaderMutexLock list_lock(&sinks.list_mu);
  if (sinks.list.empty()) return;
  {
    absl::MutexLock send_lock(&sinks.send_mu);
    for (LogSink* sink : sinks.list) sink->Send(data);
  }
  for (LogSink* sink : sinks.list) sink->WaitTillSent();
}

int AndroidPriority(LogSeverity severity, int32_t verbosity) {
  switch (severity) {
    case WARNING:
      return ANDROID_LOG_WARN;
    case ERROR:
      return ANDROID_LOG_ERROR;
    case FATAL:
      return ANDROID_LOG_FATAL;
    default:
      // Verbosity counts only on this branch: -1 and 0 give INFO, 1 gives DEBUG and 5 gives
      // VERBOSE, while an ERROR at level 2 stays ERROR.
      if (verbosity >= 2) return ANDROID_LOG_VERBOSE;
      if (verbosity == 1) return ANDROID_LOG_DEBUG;
      return ANDROID_LOG_INFO;
  }
}

LogSeverity ClampSeverity(LogSeverity severity) {
  if (severity < INFO) return INFO;
  // A value such as 9 must not become FATAL, which would make the destructor abort.
  if (severity > FATAL) return ERROR;
  return severity;
}

}  // namespace

namespace internal {
const char* PathBaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}
}  // namespace internal

const char* LogSeverityName(LogSeverity severity) {
  switch (severity) {
    case INFO:
      return "INFO";
    case WARNING:
      return "WARNING";
    case ERROR:
      return "ERROR";
    case FATAL:
      return "FATAL";
    default:
      return "UNKNOWN";
  }
}

std::string StrError(int error) {
  int saved = errno;
  char buf[100];
  buf[0] = '\0';
  // glibc's strerror_r may return a static text instead of filling buf.
  const char* text = strerror_r(error, buf, sizeof(buf));
  std::string result = text != nullptr ? text : "";
  if (result.empty()) {
    snprintf(buf, sizeof(buf), "Unknown error %d", error);
    result = buf;
  }
  errno = saved;
  return result;
}

bool ShouldLogFirstN(std::atomic<int32_t>* counter, int32_t n) {
  int32_t seen = counter->load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the bound is tested again with the current count. The
  // counter stops at n and cannot overflow; with n at 0 or below nothing passes.
  while (seen < n) {
    if (counter->compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

void WriteToAndroidLogAndStderr(LogSeverity severity, int32_t verbosity, const char* tag,
                                const char* text) {
  __android_log_write(AndroidPriority(severity, verbosity), tag, text);
  fprintf(stderr, "%s : %s", tag, text);
  if (severity == FATAL) __android_log_write(ANDROID_LOG_FATAL, tag, "terminating.\n");
}

void LogInternalMessage(LogSeverity severity, const char* file, int line, const std::string& text) {
  LogMessage message(file, line, ClampSeverity(severity));
  message << text;
}

LogSink::~LogSink() = default;

void AddLogSink(LogSink* sink) {
  Sinks& sinks = GetSinks();
  absl::WriterMutexLock lock(&sinks.list_mu);
  sinks.list.push_back(sink);
}

void RemoveLogSink(LogSink* sink) {
  Sinks& sinks = GetSinks();
  absl::WriterMutexLock lock(&sinks.list_mu);
  auto it = std::find(sinks.list.begin(), sinks.list.end(), sink);
  if (it != sinks.list.end()) sinks.list.erase(it);
}

std::streamsize LogMessage::MessageStreamBuffer::xsputn(const char* s, std::streamsize n) {
  text_->append(s, static_cast<size_t>(n));
  return n;
}

LogMessage::MessageStreamBuffer::int_type LogMessage::MessageStreamBuffer::overflow(int_type c) {
  // The buffer has no put area, so single characters arrive here. The eof value appends nothing
  // and still reports success.
  if (!traits_type::eq_int_type(c, traits_type::eof()))
    text_->push_back(traits_type::to_char_type(c));
  return 1;
}

// saved_errno_ is declared first, so errno is read before the allocation can change it.
LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : saved_errno_(errno), data_(new LogMessageData), buffer_(&text_), stream_(&buffer_) {
  data_->file = file;
  data_->base_name = internal::PathBaseName(file);
  data_->line = line;
  data_->severity = ClampSeverity(severity);
  clock_gettime(CLOCK_REALTIME, &data_->time_stamp);
  time_t seconds = data_->time_stamp.tv_sec;
  localtime_r(&seconds, &data_->local_time);
  stream_.setf(std::ios_base::showbase);
}

LogMessage::LogMessage(const char* file, int line) : LogMessage(file, line, INFO) {}

LogMessage::~LogMessage() {
  Flush();
  if (data_->severity == FATAL) abort();
  // Copied out before the release and assigned after it, because freeing memory may alter errno.
  int saved = saved_errno_;
  data_.reset();
  errno = saved;
}

LogMessage& LogMessage::operator<<(const char* text) {
  // A null C string would make strlen crash; say so instead.
  if (text == nullptr) text = "(null)";
  // Bypasses stream_ but keeps its place in the text, since stream_ holds nothing back.
  text_.append(text, strlen(text));
  return *this;
}

LogMessage& LogMessage::operator<<(const std::string& text) {
  text_.append(text);
  return *this;
}

LogMessage& LogMessage::SetVerbosity(int32_t level) {
  data_->verbosity = level < 0 ? 0 : level;
  return *this;
}

LogMessage& LogMessage::SetAppendErrno() {
  append_errno_ = true;
  return *this;
}

LogMessage& LogMessage::SetCaptureVector(std::vector<std::string>* lines) {
  capture_vector_ = lines;
  return *this;
}

LogMessage& LogMessage::SetCaptureString(std::string* text) {
  capture_string_ = text;
  return *this;
}

void LogMessage::SetFileAndLine(const char* file, int line) {
  data_->file = file;
  data_->base_name = internal::PathBaseName(file);
  data_->line = line;
}

void LogMessage::Flush() {
  if (flushed_) return;
  flushed_ = true;
  stream_.flush();
  if (append_errno_) {
    text_ += ": ";
    text_ += StrError(saved_errno_);
    text_ += " [";
    text_ += std::to_string(saved_errno_);
    text_ += "]";
  }
  // Leaves before the output and the sinks, and takes precedence over a capture string. A FATAL
  // message still aborts in the destructor.
  if (capture_vector_ != nullptr) {
    capture_vector_->push_back(text_);
    return;
  }
  if (capture_string_ != nullptr) *capture_string_ = text_;
  // Points into text_, so sinks may use it only during the call and must copy what they keep. It
  // carries neither the file prefix nor the newline.
  data_->message = text_.data();
  data_->message_length = text_.size();

  std::string line =
      std::string(data_->base_name) + ":" + std::to_string(data_->line) + " " + text_ + "\n";
  WriteToAndroidLogAndStderr(data_->severity, data_->verbosity, kTag, line.c_str());

  if (!in_sink) {
    in_sink = true;
    FeedSinks(*data_);
    in_sink = false;
  }
}

}  // namespace base_logging

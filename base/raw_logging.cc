#include "base/raw_logging.h"

#include <dlfcn.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "absl/base/internal/raw_logging.h"
#include "absl/time/time.h"
#include "base/log_message.h"
#include "base/stack_trace.h"

namespace base_logging {
namespace {

std::atomic<const absl::TimeZone*> raw_log_time_zone{nullptr};

void InternalLog(absl::LogSeverity severity, const char* file, int line, const std::string& text) {
  LogInternalMessage(static_cast<LogSeverity>(severity), file, line, text);
}

// True while abseil's internal log function is still its own default, i.e.
// no other library copy of ours has installed its hooks yet. abseil asserts
// when a second, different hook is stored, so only the first copy registers.
bool AbseilHooksStillFree() {
  const auto current = absl::raw_logging_internal::internal_log_function.Load();
  if (current == nullptr) return true;
  Dl_info hook_object, abseil_object;
  if (dladdr(reinterpret_cast<void*>(current), &hook_object) == 0 ||
      dladdr(reinterpret_cast<void*>(&absl::raw_logging_internal::RegisterAbortHook),
             &abseil_object) == 0) {
    return true;
  }
  return hook_object.dli_fbase == abseil_object.dli_fbase;
}

// Installed before main so that raw and internal lines written during static
// initialisation already look like ours.
const bool hooks_registered = [] {
  if (!AbseilHooksStillFree()) return false;
  absl::raw_logging_internal::RegisterLogFilterAndPrefixHook(RawLogPrefix);
  absl::raw_logging_internal::RegisterAbortHook(RawLogAbortHook);
  absl::raw_logging_internal::RegisterInternalLogFunction(InternalLog);
  return true;
}();

}  // namespace

const char* RawLogBaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

bool RawLogPrefix(absl::LogSeverity severity, const char* file, int line, char** buf, int* size) {
  const absl::TimeZone* zone = raw_log_time_zone.load(std::memory_order_acquire);
  struct timeval now;
  gettimeofday(&now, nullptr);
  int month = 0, day = 0, hour = 0, minute = 0;
  int second = static_cast<int>(now.tv_sec);
  if (zone != nullptr) {
    absl::TimeZone::CivilInfo civil = zone->At(absl::FromTimeT(now.tv_sec));
    month = civil.cs.month();
    day = civil.cs.day();
    hour = civil.cs.hour();
    minute = civil.cs.minute();
    second = civil.cs.second();
  }
  unsigned thread_id = static_cast<unsigned>(syscall(SYS_gettid));
  int n =
      snprintf(*buf, static_cast<size_t>(*size), "%c%02d%02d %02d:%02d:%02d.%06ld %7u %s:%d] RAW: ",
               LogSeverityName(static_cast<LogSeverity>(severity))[0], month, day, hour, minute,
               second, static_cast<long>(now.tv_usec), thread_id, RawLogBaseName(file), line);
  if (n >= 0 && n < *size) {
    *buf += n;
    *size -= n;
  }
  (void)hooks_registered;
  return true;
}

void RawLogAbortHook(const char* /*file*/, int /*line*/, const char* /*buf_start*/,
                     const char* /*prefix_end*/, const char* /*buf_end*/) {
  DumpStackTraceAndAbort();
}

void InitRawLogTimeZone() {
  if (raw_log_time_zone.load(std::memory_order_acquire) != nullptr) return;
  const absl::TimeZone* zone = new absl::TimeZone(absl::LocalTimeZone());
  const absl::TimeZone* expected = nullptr;
  // Never freed: raw lines may be written until the process ends.
  if (!raw_log_time_zone.compare_exchange_strong(expected, zone, std::memory_order_acq_rel)) {
    delete zone;
  }
}

}  // namespace base_logging

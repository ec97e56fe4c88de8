// The logging statements of the base library. Every line goes to the Android
// log with the tag "native" as "<base name>:<line> <message>\n" and to standard
// error as "native : <that line>"; FATAL lines abort after being written.
//
//   LOG(INFO|WARNING|ERROR|FATAL) << ...;   PLOG(severity) << ...;  (adds errno)
//   LOG_IF(severity, condition) << ...;     LOG_FIRST_N(severity, n) << ...;
//   VLOG(level) << ...;  VLOG_IS_ON(level)  (verbose logging, see vlog_is_on.h)
//   LOG_TO_VECTOR(severity, &lines) << ...; (only collected, never written)
//   LOG_TO_STRING(severity, &text) << ...;  (copied into text and written)
//   CHECK*, PCHECK, CHECK_NOTNULL, DCHECK*, LOG_UNIMPLEMENTED(), LOG_UNREACHABLE()
//                                           (see check.h)
// Logging never changes errno as the caller sees it.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <stdint.h>

#include <atomic>

#include "base/check.h"
#include "base/log_message.h"
#include "base/raw_logging.h"
#include "base/vlog_is_on.h"

#define CALYRA_LOG_INFO ::base_logging::LogMessage(__FILE__, __LINE__, ::base_logging::INFO)
#define CALYRA_LOG_WARNING ::base_logging::LogMessage(__FILE__, __LINE__, ::base_logging::WARNING)
#define CALYRA_LOG_ERROR ::base_logging::LogMessage(__FILE__, __LINE__, ::base_logging::ERROR)
#define CALYRA_LOG_FATAL ::base_logging::LogMessageFatal(__FILE__, __LINE__)

#define LOG(severity) CALYRA_LOG_##severity
#define PLOG(severity) CALYRA_LOG_##severity.SetAppendErrno()

#define LOG_IF(severity, condition) \
                                    \
  !(condition) ? static_cast<void>(0) : ::base_logging::LogMessageVoidify() & LOG(severity)

#define LOG_FIRST_N(severity, n)                               \
                                                               \
  !::base_logging::ShouldLogFirstN(                            \
      []() -> std::atomic<int32_t>* {                          \
        static std::atomic<int32_t> calyra_first_n_counter{0}; \
        return &calyra_first_n_counter;                        \
      }(),                                                     \
      (n))                                                     \
      ? static_cast<void>(0)                                   \
      : ::base_logging::LogMessageVoidify() & LOG(severity)

#define VLOG(verboselevel)                                                       \
                                                                                 \
  !VLOG_IS_ON(verboselevel)                                                      \
      ? static_cast<void>(0)                                                     \
      : ::base_logging::LogMessageVoidify() &                                    \
            ::base_logging::LogMessage(__FILE__, __LINE__, ::base_logging::INFO) \
                .SetVerbosity(verboselevel)

#define LOG_TO_VECTOR(severity, lines) LOG(severity).SetCaptureVector(lines)
#define LOG_TO_STRING(severity, text) LOG(severity).SetCaptureString(text)

#endif  // BASE_LOGGING_H_

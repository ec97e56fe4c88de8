/*
 * Exercises the raw log hooks directly and through abseil's macros. Direct calls mostly go through
 * Prefix, which also checks the pointer and size bookkeeping of RawLogPrefix, while the macro
 * tests look at standard error or at the android_log records. The published time zone is
 * process-wide, so the zero-date expectation holds only before the first InitRawLogTimeZone call.
 */
#include "base/raw_logging.h"

#include <regex>
#include <string>

#include "absl/base/internal/raw_logging.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace base_logging {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Returns just the bytes the hook wrote. The distance buf moved must equal the amount size shrank:
// a 60-byte prefix leaves size at 140.
std::string Prefix(absl::LogSeverity severity, const char* file, int line) {
  char buffer[200];
  char* buf = buffer;
  int size = sizeof(buffer);
  EXPECT_TRUE(RawLogPrefix(severity, file, line, &buf, &size));
  EXPECT_EQ(buf - buffer, static_cast<int>(sizeof(buffer)) - size);
  return std::string(buffer, static_cast<size_t>(buf - buffer));
}

// Both halves in one test: the time zone, once published, stays.
TEST(RawLogPrefixTest, ZeroDateBeforeTimeZoneThenLocalTime) {
  // Before start-up: zeros, then the seconds since the epoch.
  EXPECT_THAT(Prefix(absl::LogSeverity::kInfo, "dir/raw.cc", 12),
              MatchesRegex("I0000 00:00:[0-9]{9,}\\.[0-9]{6} +[0-9]+ raw\\.cc:12\\] RAW: "));
  InitRawLogTimeZone();
  // The second call finds a zone already published and returns at once.
  InitRawLogTimeZone();
  EXPECT_THAT(Prefix(absl::LogSeverity::kWarning, "raw.cc", 3),
              MatchesRegex("W[01][0-9][0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{6} "
                           "+[0-9]+ raw\\.cc:3\\] RAW: "));
}

TEST(RawLogPrefixTest, BaseNameAfterSlashOrBackslash) {
  EXPECT_THAT(Prefix(absl::LogSeverity::kError, "a/b\\c.cc", 5), HasSubstr(" c.cc:5] RAW: "));
  EXPECT_THAT(Prefix(absl::LogSeverity::kError, "a\\b/c.cc", 5), HasSubstr(" c.cc:5] RAW: "));
  EXPECT_EQ(Prefix(absl::LogSeverity::kFatal, "x.cc", 1)[0], 'F');
}

TEST(RawLogPrefixTest, TooSmallBufferIsLeftAlone) {
  char buffer[10];
  char* buf = buffer;
  int size = sizeof(buffer);
  EXPECT_TRUE(RawLogPrefix(absl::LogSeverity::kInfo, "x.cc", 1, &buf, &size));
  // The prefix needs more than 10 bytes, so the hook leaves pointer and size alone, although the
  // buffer now holds truncated text.
  EXPECT_EQ(buf, buffer);
  EXPECT_EQ(size, 10);
}

TEST(RawLogHooksTest, RawLinesCarryOurPrefix) {
  ::testing::internal::CaptureStderr();
  ABSL_RAW_LOG(INFO, "raw %d", 17);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, MatchesRegex("I[0-9]{4} .* raw_logging_test\\.cc:[0-9]+\\] RAW: raw 17\n"));
}

TEST(RawLogHooksTest, InternalLinesBecomeOrdinaryLogLines) {
  android_log::Clear();
  // The expected line is that of the macro call, so the call must stay directly below this
  // statement.
  int line = __LINE__ + 1;
  ABSL_INTERNAL_LOG(WARNING, "inside abseil");
  auto records = android_log::Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].priority, 5);
  EXPECT_EQ(records[0].tag, "native");
  EXPECT_EQ(records[0].text, "raw_logging_test.cc:" + std::to_string(line) + " inside abseil\n");
}

TEST(RawLogHooksDeathTest, RawFatalDumpsStackAndAborts) {
  // The message text is written first; the frame lines after it come from the abort hook's stack
  // dump.
  EXPECT_DEATH(ABSL_RAW_LOG(FATAL, "raw end"),
               testing::AllOf(HasSubstr("RAW: raw end\n"), testing::ContainsRegex("    @ +0x")));
}

}  // namespace
}  // namespace base_logging

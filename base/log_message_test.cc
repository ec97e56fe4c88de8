#include "base/log_message.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace base_logging {
namespace {

using ::testing::HasSubstr;

class LogMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { android_log::Clear(); }
  std::vector<android_log::Record> Records() { return android_log::Records(); }
};

// The expected numbers are Android priorities: 2 verbose, 3 debug, 4 info, 5 warning, 6 error. The
// last two rows clamp, 7 to ERROR and -3 to INFO; {ERROR, 2, 6} shows that verbosity does not
// lower an error.
TEST_F(LogMessageTest, PriorityFollowsSeverityAndVerbosity) {
  struct Case {
    LogSeverity severity;
    int32_t verbosity;  // -1: not set
    int priority;
  } cases[] = {
      {INFO, -1, 4},    {INFO, 0, 4},   {INFO, 1, 3},  {INFO, 2, 2}, {INFO, 5, 2},
      {WARNING, -1, 5}, {ERROR, -1, 6}, {ERROR, 2, 6}, {7, -1, 6},   {-3, -1, 4},
  };
  for (const Case& c : cases) {
    android_log::Clear();
    {
      // The inner scope destroys the message, and so writes it, before the records are read.
      LogMessage message("a/b/c.cc", 12, c.severity);
      if (c.verbosity >= 0) message.SetVerbosity(c.verbosity);
      message << "text";
    }
    auto records = Records();
    ASSERT_EQ(records.size(), 1u) << c.severity << "/" << c.verbosity;
    EXPECT_EQ(records[0].priority, c.priority) << c.severity << "/" << c.verbosity;
    EXPECT_EQ(records[0].tag, "native");
    EXPECT_EQ(records[0].text, "c.cc:12 text\n");
  }
}

// Only '/' separates directories, so a backslash stays in the name. A path that ends in '/' has an
// empty base name and the line starts with the colon.
TEST_F(LogMessageTest, LineShowsBaseNameAfterLastSlashOnly) {
  struct Case {
    const char* file;
    const char* expected;
  } cases[] = {
      {"a/b/c.cc", "c.cc:7 x\n"},
      {"c.cc", "c.cc:7 x\n"},
      {"dir\\sub/odd\\name.cc", "odd\\name.cc:7 x\n"},
      {"trailing/", ":7 x\n"},
  };
  for (const Case& c : cases) {
    android_log::Clear();
    LogMessage(c.file, 7, WARNING) << "x";
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, c.expected) << c.file;
  }
}

TEST_F(LogMessageTest, StderrGetsTagAndLine) {
  ::testing::internal::CaptureStderr();
  // Mixes the direct text overload, the template for numbers and characters, and the manipulator
  // overload. 42 is streamed before std::hex and therefore stays decimal.
  LogMessage("x/y.cc", 3, ERROR) << "hello " << 42 << ' ' << std::hex << 255;
  std::string err = ::testing::internal::GetCapturedStderr();
  // Hexadecimal values carry their 0x prefix.
  EXPECT_THAT(err, HasSubstr("native : y.cc:3 hello 42 0xff\n"));
}

TEST_F(LogMessageTest, MacrosLogAtTheirLine) {
  // Names the line of the LOG(WARNING) just below, and line + 2 names the second LOG_IF. Keep
  // these statements on consecutive lines, or the expected texts no longer match.
  int line = __LINE__ + 1;
  LOG(WARNING) << "from macro";
  LOG_IF(ERROR, false) << "never";
  LOG_IF(ERROR, true) << "conditional";
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "log_message_test.cc:" + std::to_string(line) + " from macro\n");
  EXPECT_EQ(records[0].priority, 5);
  EXPECT_EQ(records[1].priority, 6);
  EXPECT_EQ(records[1].text, "log_message_test.cc:" + std::to_string(line + 2) + " conditional\n");
}

// The macros put the message in the unchosen arm of a conditional expression, so its operands are
// not run. The second statement shows that LOG also works as the body of a plain if.
TEST_F(LogMessageTest, SkippedStatementDoesNotEvaluateItsOperands) {
  int calls = 0;
  auto side_effect = [&calls] { return ++calls; };
  LOG_IF(INFO, false) << side_effect();
  if (false) LOG(INFO) << side_effect();
  EXPECT_EQ(calls, 0);
}

// Inserting this value overwrites errno while a message is being built, as a real operand's output
// code might.
struct ErrnoChanger {};
std::ostream& operator<<(std::ostream& os, const ErrnoChanger&) {
  errno = EINVAL;
  return os << "changed";
}

// The constructor reads errno before the operand is inserted, so the suffix must describe ENOENT
// and not EINVAL. errno is compared first, before other calls can change it.
TEST_F(LogMessageTest, PlogAppendsSavedErrnoAndKeepsErrno) {
  errno = ENOENT;
  PLOG(ERROR) << "open " << ErrnoChanger();
  EXPECT_EQ(errno, ENOENT);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  std::string expected =
      std::string(" open changed: ") + strerror(ENOENT) + " [" + std::to_string(ENOENT) + "]\n";
  EXPECT_THAT(records[0].text, ::testing::EndsWith(expected));
}

TEST_F(LogMessageTest, PlainLogKeepsErrno) {
  errno = EAGAIN;
  LOG(INFO) << ErrnoChanger();
  EXPECT_EQ(errno, EAGAIN);
}

// Even an ERROR leaves both outputs empty. The collected strings have no file prefix and no
// newline.
TEST_F(LogMessageTest, CaptureVectorOnlyCollects) {
  std::vector<std::string> lines;
  ::testing::internal::CaptureStderr();
  LOG_TO_VECTOR(ERROR, &lines) << "kept " << 1;
  LOG_TO_VECTOR(INFO, &lines) << "kept " << 2;
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(lines, ::testing::ElementsAre("kept 1", "kept 2"));
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(err, "");
}

TEST_F(LogMessageTest, CaptureStringCopiesAndWrites) {
  // The old content shows that the capture replaces the string and does not append to it.
  std::string text = "old";
  LOG_TO_STRING(WARNING, &text) << "copied";
  EXPECT_EQ(text, "copied");
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0].text, ::testing::EndsWith(" copied\n"));
}

TEST_F(LogMessageTest, NullCStringIsLoggedNotDereferenced) {
  const char* nothing = nullptr;
  LOG(INFO) << "value " << nothing << " end";
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0].text, ::testing::EndsWith(" value (null) end\n"));
}

// The two odd numbers yield the same wording whether the system supplies it or StrError falls back
// to its own format. The last part checks that even a failed lookup leaves errno alone.
TEST(StrErrorTest, KnownAndUnknownNumbers) {
  EXPECT_EQ(StrError(ENOENT), strerror(ENOENT));
  EXPECT_EQ(StrError(123456), "Unknown error 123456");
  EXPECT_EQ(StrError(-5), "Unknown error -5");
  errno = EBUSY;
  StrError(123456);
  EXPECT_EQ(errno, EBUSY);
}

// 4 and -1 lie just outside the range; the name lookup does not clamp them as a LogMessage would.
TEST(LogSeverityNameTest, NamesAndUnknown) {
  EXPECT_STREQ(LogSeverityName(INFO), "INFO");
  EXPECT_STREQ(LogSeverityName(WARNING), "WARNING");
  EXPECT_STREQ(LogSeverityName(ERROR), "ERROR");
  EXPECT_STREQ(LogSeverityName(FATAL), "FATAL");
  EXPECT_STREQ(LogSeverityName(4), "UNKNOWN");
  EXPECT_STREQ(LogSeverityName(-1), "UNKNOWN");
}

// The loop runs one statement, so all five passes share its static counter. Passes 0, 1 and 2 are
// logged, which makes "pass 2" the last record.
TEST_F(LogMessageTest, FirstNStopsAfterN) {
  for (int i = 0; i < 5; ++i) LOG_FIRST_N(INFO, 3) << "pass " << i;
  auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_THAT(records[2].text, ::testing::EndsWith(" pass 2\n"));
}

// Eight threads make 8000 attempts at 100 openings. The final counter of 100 also shows that
// refused calls do not increment it.
TEST(ShouldLogFirstNTest, OpensExactlyNTimesAcrossThreads) {
  std::atomic<int32_t> counter{0};
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (ShouldLogFirstN(&counter, 100)) passed.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 100);
  EXPECT_EQ(counter.load(), 100);
}

// Copies each text, because data.message points into a message that is about to be destroyed. The
// vectors have no lock of their own, so this sink suits tests that log from one thread.
class RecordingSink : public LogSink {
 public:
  void Send(const LogMessageData& data) override {
    texts.emplace_back(data.message, data.message_length);
    severities.push_back(data.severity);
    events.push_back("send");
    // Runs while the sink locks are held; it can finish because the nested message skips the
    // sinks.
    if (log_inside) LOG(INFO) << "from inside the sink";
  }
  void WaitTillSent() override { events.push_back("wait"); }
  std::vector<std::string> texts;
  std::vector<LogSeverity> severities;
  std::vector<std::string> events;
  bool log_inside = false;
};

// The outer line is written before the sinks are fed, so the records are "to sinks", the nested
// line, then "after removal". The single send and wait of the first sink show that the nested line
// never reached it. Both sinks live on the stack and must be removed before the test returns.
TEST_F(LogMessageTest, SinksGetFlushedMessagesAndAreNotReenteredFromSend) {
  RecordingSink first, second;
  second.log_inside = true;
  AddLogSink(&first);
  AddLogSink(&second);
  LOG(WARNING) << "to sinks";
  RemoveLogSink(&first);
  RemoveLogSink(&second);
  LOG(INFO) << "after removal";

  EXPECT_THAT(first.texts, ::testing::ElementsAre("to sinks"));
  EXPECT_THAT(first.severities, ::testing::ElementsAre(WARNING));
  // The line logged inside Send reached the log but no sink.
  EXPECT_THAT(second.texts, ::testing::ElementsAre("to sinks"));
  EXPECT_THAT(first.events, ::testing::ElementsAre("send", "wait"));
  auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_THAT(records[1].text, ::testing::EndsWith(" from inside the sink\n"));
}

// 9 must come out as ERROR, priority 6; as FATAL it would abort the test. -2 becomes INFO,
// priority 4.
TEST_F(LogMessageTest, InternalMessageUsesGivenPlaceAndClampsSeverity) {
  LogInternalMessage(9, "some/dir/other.cc", 77, "internal");
  LogInternalMessage(-2, "x.cc", 1, "low");
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].priority, 6);
  EXPECT_EQ(records[0].text, "other.cc:77 internal\n");
  EXPECT_EQ(records[1].priority, 4);
}

// The computed line number must name the first EXPECT_DEATH, two lines below its declaration, so
// nothing may be inserted between them. The second case builds a FATAL LogMessage without the
// macro and reaches the same abort through the destructor.
TEST(LogMessageDeathTest, FatalWritesTerminatingAndAborts) {
  // The Android log stand-in echoes its records to standard error, so the
  // child's stderr shows both outputs.
  int line = __LINE__ + 2;
  std::string expected = "native : log_message_test.cc:" + std::to_string(line) + " the end\n";
  EXPECT_DEATH(LOG(FATAL) << "the end",
               testing::AllOf(HasSubstr(expected), HasSubstr("[logcat F/native] terminating.")));
  EXPECT_DEATH(LogMessage("f.cc", 1, FATAL) << "x", HasSubstr("terminating."));
}

// The sink is registered inside the death statement, so only the child process has it. It prints
// with an explicit length, and its output proves that the sinks run before the abort.
TEST(LogMessageDeathTest, FatalFeedsSinksBeforeAborting) {
  EXPECT_DEATH(
      {
        struct StderrSink : LogSink {
          void Send(const LogMessageData& d) override {
            fprintf(stderr, "sink saw [%.*s]\n", static_cast<int>(d.message_length), d.message);
          }
        };
        static StderrSink sink;
        AddLogSink(&sink);
        LOG(FATAL) << "last words";
      },
      HasSubstr("sink saw [last words]"));
}

}  // namespace
}  // namespace base_logging

#include "base/stringprintf.h"

#include <errno.h>

#include <string>

#include "gtest/gtest.h"

namespace {

// Lengths around the 1024-byte stack buffer: below it the text is formatted
// once; from 1024 on the heap path must still append the text whole.
TEST(StringAppendFTest, LengthsAroundTheStackBuffer) {
  for (size_t length : {0, 1, 1022, 1023, 1024, 1025, 5000, 100000}) {
    SCOPED_TRACE(length);
    const std::string body(length, 'x');
    std::string dst = "head:";
    StringAppendF(&dst, "%s", body.c_str());
    EXPECT_EQ(dst, "head:" + body);
  }
}

TEST(StringAppendFTest, FormatsLikePrintf) {
  struct Case {
    std::string expected;
    std::string actual;
  } cases[] = {
      {"7 -3 ff", StringPrintf("%d %d %x", 7, -3, 255)},
      {"[  ab]", StringPrintf("[%4s]", "ab")},
      {"1.50", StringPrintf("%.2f", 1.5)},
      {"100%", StringPrintf("%d%%", 100)},
      {"", StringPrintf("%s", "")},
      {"18446744073709551615", StringPrintf("%llu", 18446744073709551615ull)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// The heap path formats a second time: every argument must still be there.
TEST(StringAppendFTest, LongTextWithSeveralArguments) {
  const std::string big(2000, 'b');
  std::string dst;
  StringAppendF(&dst, "%d|%s|%c|%s", 42, big.c_str(), 'z', "tail");
  EXPECT_EQ(dst, "42|" + big + "|z|tail");
}

void AppendTwice(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  StringAppendV(dst, format, ap);  // The list is copied, never consumed.
  va_end(ap);
}

TEST(StringAppendVTest, LeavesTheArgumentListUsable) {
  std::string dst;
  const std::string big(1500, 'q');
  AppendTwice(&dst, "<%s:%d>", big.c_str(), 9);
  EXPECT_EQ(dst, "<" + big + ":9><" + big + ":9>");
}

TEST(StringAppendVTest, FormattingErrorLeavesDestinationUnchanged) {
  // A wide character with no multibyte form in the "C" locale makes glibc's
  // vsnprintf fail with EILSEQ.
  std::string dst = "kept";
  StringAppendF(&dst, "%lc", static_cast<wint_t>(0x4e2d));
  EXPECT_EQ(dst, "kept");
}

TEST(SStringPrintfTest, ReplacesAndReturnsDestination) {
  std::string dst = "old text that is longer";
  const std::string& result = SStringPrintf(&dst, "n=%d", 5);
  EXPECT_EQ(&result, &dst);
  EXPECT_EQ(dst, "n=5");
}

TEST(StrToInt32Test, ValuesClampingAndErrno) {
  struct Case {
    const char* text;
    int base;
    int32_t value;
    int errno_after;  // -1: errno must be left as it was before the call.
    size_t consumed;
  } cases[] = {
      {"12", 10, 12, -1, 2},
      {"-12", 10, -12, -1, 3},
      {"  +7x", 10, 7, -1, 4},
      {"2147483647", 10, INT32_MAX, -1, 10},
      {"-2147483648", 10, INT32_MIN, -1, 11},
      {"2147483648", 10, INT32_MAX, ERANGE, 10},
      {"-2147483649", 10, INT32_MIN, ERANGE, 11},
      {"99999999999999999999999", 10, INT32_MAX, ERANGE, 23},
      {"-99999999999999999999999", 10, INT32_MIN, ERANGE, 24},
      {"0x7fffffff", 16, INT32_MAX, -1, 10},
      {"0x80000000", 0, INT32_MAX, ERANGE, 10},
      {"ff", 16, 255, -1, 2},
      {"017", 0, 15, -1, 3},
      {"abc", 10, 0, -1, 0},
      {"", 10, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    errno = 12345;
    char* end = nullptr;
    EXPECT_EQ(StrToInt32(c.text, &end, c.base), c.value);
    EXPECT_EQ(errno, c.errno_after == -1 ? 12345 : c.errno_after);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
  }
}

TEST(StrToInt32Test, NullEndPointerAndZeroErrnoIdiom) {
  errno = 0;
  EXPECT_EQ(StrToInt32("-5", nullptr, 10), -5);
  EXPECT_EQ(errno, 0);
}

}  // namespace

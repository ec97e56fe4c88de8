#include "vision/common/util/string_util.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace {

struct Case {
  const char* in;
  bool replace_unknown;
  bool normalize;
  bool first_char_only;
  const char* out;
};

TEST(AsciiRewriterTest, Table) {
  const Case kCases[] = {
      {"", true, false, true, ""},
      {"\u00C6r\u00F8", true, false, true, "Aro"},
      {"\u00C6r\u00F8", true, false, false, "AEro"},
      {"\u00E9", false, false, false, "e"},
      {"\u20AC", true, false, false, "?"},
      {"\u20AC", false, false, false, "\u20AC"},
      {"\u013A\u0138\u0149", false, false, false, "Ikn"},
      {"\u0186\u018D\u0190", false, false, false, "\u0186\u018D\u0190"},
      {"Hello World", false, false, false, "Hello World"},
      {"Hello World", true, true, false, "hello world"},
      {"\xff", true, false, true, "?"},
  };
  AsciiRewriter rewriter;
  rewriter.Init();
  for (const Case& c : kCases) {
    std::string out = "stale";
    rewriter.RewriteToAscii(c.in, c.replace_unknown, c.normalize, c.first_char_only, &out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(AsciiRewriterTest, EmptyInputLogsNothing) {
  AsciiRewriter rewriter;
  rewriter.Init();
  android_log::Clear();
  std::string out;
  rewriter.RewriteToAscii("", true, true, true, &out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(android_log::Records().empty());
}

TEST(AsciiRewriterDeathTest, NotInitialised) {
  AsciiRewriter rewriter;
  std::string out;
  EXPECT_DEATH(rewriter.RewriteToAscii("a", false, false, false, &out),
               "Check failed: initialized_");
}

TEST(NormalizeUtf8Test, FoldsCompatibilityAndCase) {
  EXPECT_EQ(NormalizeUtf8("\uFF21\uFF22\uFF23 Stra\u00DFe"), "abc strasse");
  EXPECT_EQ(NormalizeUtf8(""), "");
}

}  // namespace

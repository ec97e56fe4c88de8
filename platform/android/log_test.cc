#include "platform/android/log.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(AndroidLogStandIn, RecordsWriteAndPrintInOrder) {
  android_log::SetEcho(false);
  android_log::Clear();
  __android_log_write(ANDROID_LOG_WARN, "native", "a.cc:1 first\n");
  __android_log_print(ANDROID_LOG_ERROR, "libTavik", "[%s:%u]: %s", "f.cc", 7u, "x");
  std::string long_text(3000, 'z');
  __android_log_print(ANDROID_LOG_INFO, "t", "%s", long_text.c_str());
  auto records = android_log::Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].priority, 5);
  EXPECT_EQ(records[0].tag, "native");
  EXPECT_EQ(records[0].text, "a.cc:1 first\n");
  EXPECT_EQ(records[1].text, "[f.cc:7]: x");
  EXPECT_EQ(records[2].text, long_text);
  android_log::Clear();
  EXPECT_TRUE(android_log::Records().empty());
}

}  // namespace

#include "platform/android/log.h"

#include <stdio.h>
#include <unistd.h>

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

long ResidentPages() {
  long size = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
  fclose(f);
  return resident;
}

void WriteLines(int count) {
  for (int i = 0; i < count; ++i) {
    __android_log_print(ANDROID_LOG_INFO, "server", "line %d of a long run", i);
  }
}

// A long-running process must log in constant memory: without a capture
// nothing is kept, and a capture keeps only the newest records.
TEST(AndroidLogStandIn, MemoryStaysFlat) {
  android_log::SetEcho(false);
  android_log::SetCapture(false);
  WriteLines(1000);
  long before = ResidentPages();
  WriteLines(2000000);
  long after = ResidentPages();
  EXPECT_TRUE(android_log::Records().empty());
  // 2 million kept lines would take hundreds of megabytes; allow 4 MiB of noise.
  EXPECT_LT((after - before) * sysconf(_SC_PAGESIZE), 4L << 20);

  android_log::Clear();  // asks for the lines from here on
  WriteLines(static_cast<int>(android_log::kMaxCapturedRecords) + 10);
  auto records = android_log::Records();
  ASSERT_EQ(records.size(), android_log::kMaxCapturedRecords);
  EXPECT_EQ(records.front().text, "line 10 of a long run");

  // The byte bound drops old records too, but never the newest one.
  std::string big(android_log::kMaxCapturedBytes / 2 + 1, 'x');
  __android_log_write(ANDROID_LOG_INFO, "t", big.c_str());
  __android_log_write(ANDROID_LOG_INFO, "t", big.c_str());
  records = android_log::Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text.size(), big.size());
  std::string huge(android_log::kMaxCapturedBytes + 1, 'y');
  __android_log_write(ANDROID_LOG_INFO, "t", huge.c_str());
  ASSERT_EQ(android_log::Records().size(), 1u);
  EXPECT_EQ(android_log::Records()[0].text[0], 'y');
}

}  // namespace

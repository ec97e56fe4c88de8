/*
 * Checks CheckVersion through its return codes and its log output. A table of version pairs covers
 * the comparison rules and the inputs that do not parse, and a second test reads the captured
 * Android log to confirm that both versions are recorded even when the comparison fails. The log
 * capture is shared by the process, so that test clears it before its call.
 */
#include "jni/version_gate/version_check.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace version_gate {
namespace {

// Rows depend on the order of the rules. "0.9.0" is refused before the runtime's major and minor
// are looked at, so even an equal runtime fails. "0.80.0" against "0.85.0" passes because 85 >= 80
// and the runtime's major is 0, while "1.0.0" is newer yet refused as no preview.
TEST(CheckVersion, ComparisonTable) {
  struct Case {
    const char* sdk;
    const char* apk;
    int want;
  } cases[] = {
      {"1.2.0", "1.2.0", kCompatible},
      {"1.3.0", "1.2.0", kApkTooOld},
      {"1.2.0", "1.10.0", kCompatible},  // numeric, not textual
      {"1.2.0", "2.0.0", kCompatible},
      {"1.2.0", "0.9.0", kApkTooOld},
      {"1.2.5", "1.2.3", kApkTooOld},  // decided by the patch alone
      {"1.2.5", "1.2.5", kCompatible},
      {"1.2.5", "9.9.0", kCompatible},  // a runtime patch of 0 is never older
      {"1.2.5", "0.1.7", kCompatible},  // a non-zero SDK patch compares only patches
      {"1..5", "1.2.7", kCompatible},   // so an empty minor is never parsed
      {"0.9.0", "1.0.0", kIncompatiblePreview},
      {"0.9.0", "0.9.0", kIncompatiblePreview},
      {"0.91.0", "1.0.0", kCompatible},
      {"0.80.0", "1.0.0", kIncompatiblePreview},
      {"0.80.0", "0.85.0", kCompatible},
      {"0.80.0", "0.79.0", kApkTooOld},
      {"1.2.3.4", "1.2.3.4", kCompatible},
      {"1.2.0.0", "1.1.9.0", kApkTooOld},  // middle components are never compared
      {" 1.+2.0 ", "1.2.0", kCompatible},  // whitespace and one sign parse
      {"1.2", "1.2.0", kBadVersion},
      {"1.2.0", "1.2", kBadVersion},
      {"1.x.0", "1.2.0", kBadVersion},
      {"1.2.0", "1..0", kBadVersion},
      {"1.2.0", "", kBadVersion},
      {"1.2.99999999999", "1.2.0", kBadVersion},  // overflow
      {"1.2.0", "1.2.0x", kBadVersion},
      {"1.2.0", "1.2.--1", kBadVersion},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckVersion(c.sdk, c.apk), c.want) << c.sdk << " against " << c.apk;
  }
}

TEST(CheckVersion, LogsBothVersionsFirst) {
  android_log::SetEcho(false);
  android_log::Clear();
  // "x" does not parse, so this call returns early; finding both lines shows that logging precedes
  // parsing.
  EXPECT_EQ(CheckVersion("1.x.0", "1.2.3"), kBadVersion);
  std::vector<android_log::Record> records = android_log::Records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.tag, "native");
    EXPECT_EQ(r.priority, ANDROID_LOG_INFO);
  }
  // The size test must come first: with a shorter `s` the subtraction would wrap around and
  // compare would throw.
  auto ends_with = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  // Only the tail is compared, since the logger may put its own prefix before the message, and a
  // final newline is optional.
  EXPECT_TRUE(ends_with(records[0].text, " Tandris Version: APK version:1.2.3\n") ||
              ends_with(records[0].text, " Tandris Version: APK version:1.2.3"))
      << records[0].text;
  EXPECT_NE(records[1].text.find("Tandris Version: emulated SDK version:1.x.0"), std::string::npos);
}

}  // namespace
}  // namespace version_gate

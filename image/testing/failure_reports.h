// Test helper: the image libraries' failure reports as the Android log holds
// them, for tests that expect exact report lines.
#ifndef IMAGE_TESTING_FAILURE_REPORTS_H_
#define IMAGE_TESTING_FAILURE_REPORTS_H_

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace tavik {
namespace testing {

// The "libTavik" ERROR lines logged since the last call; clears the log.
inline std::vector<std::string> TakeLog() {
  std::vector<std::string> lines;
  for (const auto& r : android_log::Records()) {
    if (r.tag == "libTavik" && r.priority == ANDROID_LOG_ERROR) lines.push_back(r.text);
  }
  android_log::Clear();
  return lines;
}

// Starts each test with an empty, silent log.
class FailureReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    android_log::SetEcho(false);
    android_log::Clear();
  }
};

}  // namespace testing
}  // namespace tavik

#endif  // IMAGE_TESTING_FAILURE_REPORTS_H_

/*
 * Checks the fractions that reach listeners and the warning on over-reporting. A listener that
 * keeps its calls in order shows what was sent, while the recorded log shows the warnings.
 */
#include "finish_raw/portrait_mode/progress_reporter.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace lumiform {
namespace {

class RecordingListener : public ProgressListener {
 public:
  void OnProgress(int64_t id, float fraction) override { calls.emplace_back(id, fraction); }
  std::vector<std::pair<int64_t, float>> calls;
};

int ProgressWarnings() {
  int n = 0;
  for (const android_log::Record& r : android_log::Records()) {
    // Priority, tag and text must all match, so other log records are left out of the count.
    n += r.priority == ANDROID_LOG_WARN && r.tag == "libTavik" &&
         r.text.find("AddProgress: progress is") != std::string::npos;
  }
  return n;
}

TEST(ProgressReporter, OverReportingWarnsAndFractionStaysAtTheWeight) {
  android_log::Clear();
  RecordingListener listener;
  ProgressReporter reporter(9, &listener, 0.5f);
  reporter.SetTotal(7.0f);
  for (int i = 1; i <= 8; ++i) {
    reporter.AddProgress(1.0f);
    // Steps 1 to 7 stay within the total of 7, and reaching it exactly does not warn; only step 8
    // goes beyond.
    EXPECT_EQ(ProgressWarnings(), i == 8 ? 1 : 0) << i;
  }
  // The amount is 8 of 7, clamped to 1 before the weight 0.5 applies.
  EXPECT_FLOAT_EQ(reporter.WeightedFraction(), 0.5f);
  EXPECT_EQ(listener.calls.back(), std::make_pair(int64_t{9}, 0.5f));
  bool found = false;
  for (const android_log::Record& r : android_log::Records()) {
    found |= r.text.find("[progress_reporter:") == 0 &&
             r.text.find("AddProgress: progress is 8.000000 out of 7.000000") != std::string::npos;
  }
  EXPECT_TRUE(found);
}

TEST(ProgressReporter, ZeroTotalReportsZero) {
  RecordingListener listener;
  ProgressReporter reporter(1, &listener);
  reporter.AddProgress(3.0f);
  ASSERT_FALSE(listener.calls.empty());
  // Progress 3 against the initial total 0 must not divide, yet the listener is still called.
  EXPECT_EQ(listener.calls.back().second, 0.0f);
}

TEST(ProgressReporter, DoneCountsAsComplete) {
  RecordingListener listener;
  ProgressReporter reporter(1, &listener, 2.0f);
  reporter.SetTotal(7.0f);
  reporter.AddProgress(3.0f);
  EXPECT_FLOAT_EQ(listener.calls.back().second, 2.0f * 3.0f / 7.0f);
  reporter.SetDone();
  // Done replaces the amount 3 by the total 7, so the fraction becomes 7/7 times the weight 2.
  EXPECT_FLOAT_EQ(reporter.Amount(), 7.0f);
  EXPECT_FLOAT_EQ(listener.calls.back().second, 2.0f);
}

// A child's progress reaches the parent's listener first, then its own.
TEST(ProgressReporter, ChildrenAddTheirWeightedFractions) {
  RecordingListener parent_listener, child_listener;
  ProgressReporter parent(1, &parent_listener), child(2, &child_listener, 4.0f);
  parent.AddChild(&child);
  parent.SetTotal(8.0f);
  child.SetTotal(10.0f);
  child.AddProgress(5.0f);
  // 5 of 10 times the weight 4 is 2, which the parent counts as 2 of its 8, or 0.25.
  EXPECT_FLOAT_EQ(child.WeightedFraction(), 2.0f);
  EXPECT_FLOAT_EQ(parent.Amount(), 2.0f);
  EXPECT_FLOAT_EQ(parent_listener.calls.back().second, 0.25f);
  EXPECT_EQ(child_listener.calls.back(), std::make_pair(int64_t{2}, 2.0f));
  EXPECT_EQ(parent_listener.calls.size(), 3u);  // own total, child's total, child's progress
}

}  // namespace
}  // namespace lumiform

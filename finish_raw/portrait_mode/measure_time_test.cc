/*
 * Drives the timing macro through two small functions and reads the outcome back from the recorded
 * log lines. The switch and the filter are process-wide, so the tests that change them turn timing
 * off again afterwards.
 */
#include "finish_raw/portrait_mode/measure_time.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace lumiform {
namespace {

int TimesLines(const std::string& label) {
  int n = 0;
  for (const android_log::Record& r : android_log::Records()) {
    n += r.text.find(label + " TIMES: [Curr: ") != std::string::npos;
  }
  return n;
}

// The macro passes __FILE__, so this scope's path contains the name of this file, which the filter
// cases below match in part.
void TimedWork() { LUMIFORM_TIMED_SCOPE(scope, "Work()"); }

TEST(MeasureTime, OnlyWhenSwitchedOnAndTheFilterMatches) {
  const struct {
    bool enabled;
    const char* filter;
    bool timed;
  } cases[] = {{false, "", false},
               {true, "", true},
               {true, "measure_time_test", true},
               {true, "nowhere,measure_time", true},
               {true, "nowhere,", true},
               {true, "nowhere", false}};
  for (const auto& c : cases) {
    // Clearing the log per case makes the expected count one or zero, although the site's
    // accumulator keeps adding up over the cases.
    android_log::Clear();
    SetTimingEnabled(c.enabled);
    SetTimingFilter(c.filter);
    TimedWork();
    EXPECT_EQ(TimesLines("Work()"), c.timed ? 1 : 0) << c.enabled << " '" << c.filter << "'";
  }
  SetTimingEnabled(false);
  SetTimingFilter("");
}

// A site of its own: sharing TimedWork's would start the count at the passes already timed there.
void OtherWork() { LUMIFORM_TIMED_SCOPE(scope, "OtherWork()"); }

TEST(MeasureTime, EachSiteCountsItsOwnCalls) {
  SetTimingEnabled(true);
  android_log::Clear();
  OtherWork();
  OtherWork();
  SetTimingEnabled(false);
  std::vector<std::string> lines;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find("OtherWork() TIMES: [Curr: ") != std::string::npos) lines.push_back(r.text);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" ms, Avg: "), std::string::npos);
  EXPECT_NE(lines[0].find(" ms, 1 calls]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" ms, 2 calls]"), std::string::npos) << lines[1];
}

TEST(MeasureTimeDeathTest, ScopeNeedsAnAccumulator) {
  EXPECT_DEATH(TimedScope("x", nullptr), "Check failed: accumulator_");
}

}  // namespace
}  // namespace lumiform

/*
 * Starts the clock from several threads and once more, checks the readings, then runs the
 * conversion over edge cases.
 */
#include "ocr/scene/line_detector/engine_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace kyro {
namespace {

TEST(EngineClockTest, StartsOnceAndCountsFromThere) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(StartClock);
  for (std::thread& t : threads) t.join();
  const double a = ElapsedSeconds();
  StartClock();  // a second start changes nothing
  const double b = ElapsedSeconds();
  EXPECT_GE(a, 0.0);
  // If the base were stored twice, it would hold only a tiny elapsed time, leaving a near the raw
  // clock reading.
  EXPECT_LT(a, 60.0);
  EXPECT_GE(b, a);
}

TEST(EngineClockTest, SecondsToMillisecondsTruncates) {
  const struct {
    double seconds;
    uint64_t ms;
  } cases[] = {{0.0, 0}, {1.2345, 1234}, {0.0009, 0}, {2.0, 2000}, {-1.0, 0}, {NAN, 0},
               {1e30, UINT64_MAX}};
  // 1.2345 s becomes 1234.5 and is cut to 1234; 1e30 saturates.
  for (const auto& c : cases) EXPECT_EQ(SecondsToMilliseconds(c.seconds), c.ms) << c.seconds;
}

}  // namespace
}  // namespace kyro

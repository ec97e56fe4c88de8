/*
 * Checks the time-outs of each platform, the logged fallback from unknown to device, and the fatal
 * exit for a number outside the table. The platform is process-wide, so the tests share it: the
 * first expects the untouched default, and both end with the device platform stored.
 */
#include "host_sw/api/execution_platform.h"

#include <string>

#include "gtest/gtest.h"
#include "host_sw/api/testing/log_records.h"
#include "platform/android/log.h"

namespace {

using osk_testing::CountLogged;

TEST(ExecutionPlatformTest, TimeoutTableAndUnknownPlatform) {
  // Before any device is initialised the platform is the device.
  EXPECT_EQ(CurrentExecutionPlatform(), kExecutionPlatformDevice);
  EXPECT_EQ(ExecutionPlatformJobTimeout(), absl::Seconds(1));
  EXPECT_EQ(ExecutionPlatformDeviceTimeout(), absl::Seconds(2));

  struct Case {
    int32_t platform;
    int64_t job_s, device_s;
  };
  const Case cases[] = {{1, 300, 300}, {2, 300, 300}, {3, 100, 100}, {4, 1, 2}};
  for (const Case& c : cases) {
    ExecutionPlatformFromProto(c.platform);
    EXPECT_EQ(ExecutionPlatformJobTimeout(), absl::Seconds(c.job_s)) << c.platform;
    EXPECT_EQ(ExecutionPlatformDeviceTimeout(), absl::Seconds(c.device_s)) << c.platform;
  }

  // Drops earlier records, so the counts below come from the two calls with 0 alone.
  android_log::Clear();
  const std::string message =
      "Received UNKNOWN execution_platform! Will proceed assuming that platform is DEVICE.";
  ExecutionPlatformFromProto(0);
  EXPECT_EQ(CurrentExecutionPlatform(), kExecutionPlatformDevice);
  EXPECT_EQ(CountLogged(message), 1);
  ExecutionPlatformFromProto(0);
  EXPECT_EQ(CountLogged(message), 2);
}

TEST(ExecutionPlatformDeathTest, PlatformOutsideTableIsFatal) {
  ExecutionPlatformFromProto(7);
  // The death statement runs in a child process, so this one survives with 7 still stored until
  // the last line restores the device.
  EXPECT_DEATH(ExecutionPlatformJobTimeout(), "Invalid execution_platform specified");
  EXPECT_DEATH(ExecutionPlatformDeviceTimeout(), "Invalid execution_platform specified");
  ExecutionPlatformFromProto(kExecutionPlatformDevice);
}

}  // namespace

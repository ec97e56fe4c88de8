// A test fixture with a device acquired on a fake IPU driver of its own
// (hardware id 6, all core resources, no I/O resources) over the recording
// fake ION. Fixtures that add their own set-up call SetUp() first and
// TearDown() last.
#ifndef HOST_SW_API_TESTING_ACQUIRED_DEVICE_TEST_H_
#define HOST_SW_API_TESTING_ACQUIRED_DEVICE_TEST_H_

#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "hardware/lib/ion/ion.h"
#include "host_sw/api/device.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/testing/recording_ion.h"
#include "platform/android/log.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace osk_testing {

inline constexpr int64_t kTwoSeconds = 2000000000;

class AcquiredDeviceTest : public ::testing::Test {
 protected:
  AcquiredDeviceTest() : AcquiredDeviceTest(platform::FakeMosaroOptionsForHardwareId(6)) {}
  // A fake of other options (of hardware id 6 too, for the same device).
  explicit AcquiredDeviceTest(const platform::FakeMosaroOptions& options)
      : fake_(options), path_("/dev/mosaro_acquired_test_" + std::to_string(++counter_)) {}

  void SetUp() override {
    platform::RegisterFakeDevice(path_.c_str(), &fake_);
    ion_internal::ResetInterfaceGeneration();
    InstallRecordingIon(false);
    android_log::Clear();
    OskDeviceDescription d = {};
    d.core_resource_description_mode = OSK_ALL_RESOURCES_DESCRIPTION;
    d.io_resource_description_mode = OSK_NO_RESOURCES_DESCRIPTION;
    d.device_path = path_.c_str();
    ASSERT_EQ(OskGetDeviceWithOptionsBlocking(&d, 0, nullptr, kTwoSeconds, &device_), OSK_SUCCESS);
  }
  void TearDown() override {
    OskDeleteDevice(device_);
    device_ = nullptr;
    platform::RegisterFakeDevice(path_.c_str(), nullptr);
  }

  platform::FakeMosaro fake_;
  std::string path_;
  OskDeviceHandle device_ = nullptr;

 private:
  static inline int counter_ = 0;
};

}  // namespace osk_testing

#endif  // HOST_SW_API_TESTING_ACQUIRED_DEVICE_TEST_H_

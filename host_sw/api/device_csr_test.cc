// Run with MOSARO_USE_CSR_FOR_UPLOAD=1: STP memories go up by register
// writes, so the device makes no VRAM images.
#include <string>

#include "gtest/gtest.h"
#include "host_sw/api/device.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace {

TEST(DeviceCsrUploadTest, NoVramImages) {
  // Fails at once when the test is run without the environment setting, instead of checking the
  // wrong upload path.
  ASSERT_TRUE(UseCsrForUpload());
  platform::FakeMosaro fake(platform::FakeMosaroOptionsForHardwareId(6));
  const std::string path = "/dev/mosaro_csr_test";
  platform::RegisterFakeDevice(path.c_str(), &fake);
  OskDeviceDescription d = {};
  d.core_resource_description_mode = OSK_ALL_RESOURCES_DESCRIPTION;
  d.io_resource_description_mode = OSK_NO_RESOURCES_DESCRIPTION;
  d.device_path = path.c_str();
  OskDeviceHandle device = nullptr;
  ASSERT_EQ(OskGetDeviceWithOptionsBlocking(&d, 0, nullptr, 2000000000, &device), OSK_SUCCESS);
  // The death test runs the statement in a child process, so the parent's device survives and can
  // still be deleted.
  EXPECT_DEATH(device->AcquireVramImage(absl::Milliseconds(1)),
               "Check failed: !vram_images_.empty\\(\\) ");
  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);
  // The fake is a local object, so its registration must end before it is destroyed.
  platform::RegisterFakeDevice(path.c_str(), nullptr);
}

}  // namespace

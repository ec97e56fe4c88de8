// The built-in programs of a binary without registrars.
#include "gtest/gtest.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "host_sw/api/testing/acquired_device_test.h"

namespace {

using PreloadWithoutProgramsTest = osk_testing::AcquiredDeviceTest;

TEST_F(PreloadWithoutProgramsTest, CreatesTheHandleAndFails) {
  // Starts as true so that the EXPECT_FALSE proves the call wrote its answer.
  bool has = true;
  EXPECT_EQ(OskHasStaticallyCompiledGraphs(&has), OSK_SUCCESS);
  EXPECT_FALSE(has);
  OskPrecompiledGraphsHandle handle = nullptr;
  EXPECT_EQ(OskPreloadCompiledGraphsFromPipelineIrs(device_, &handle), OSK_FAILURE);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->graphs.empty());
  bool logged = false;
  for (const android_log::Record& r : android_log::Records()) {
    logged |= r.text.find("No PipelineIr blobs to preload") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  // The failed preload still leaves a handle, which the test owns and has to delete.
  EXPECT_EQ(OskDeletePrecompiledGraphs(handle), OSK_SUCCESS);
}

// The null device is refused before a handle is made, so unlike in the test above there is nothing
// to delete.
TEST(PreloadWithoutDeviceTest, ADeviceWithoutIdentifierFails) {
  OskPrecompiledGraphsHandle handle = nullptr;
  EXPECT_EQ(OskPreloadCompiledGraphsFromPipelineIrs(nullptr, &handle), OSK_FAILURE);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace

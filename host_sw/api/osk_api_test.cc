/*
 * Runs the host API's C entry points against a recording ion and checks their return codes.
 * Helpers with C linkage make the first calls, then pairs of entry points get the same arguments
 * and must agree, and last the just-in-time entries must end the process with one common message.
 */
#include "host_sw/api/osk_api.h"

#include "gtest/gtest.h"
#include "hardware/lib/ion/ion.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/testing/recording_ion.h"

extern "C" int OskCUserConstants(void);
extern "C" int OskCUserBufferRoundTrip(uint64_t size);

namespace {

TEST(OskApiTest, CallableFromC) {
  EXPECT_EQ(OskCUserConstants(), 10 + 14 + 7 + 4 + 2 + 7 + 2);
  ion_internal::ResetInterfaceGeneration();
  osk_testing::InstallRecordingIon(false);
  EXPECT_EQ(OskCUserBufferRoundTrip(64), 0);
  EXPECT_EQ(OskCUserBufferRoundTrip(8192), 0);
  // A buffer that a round trip failed to give back would show here even though the helper returned
  // 0.
  EXPECT_EQ(osk_internal::LiveDeviceBufferCount(), 0u);
}

struct ErrorCase {
  uint64_t size;
  int32_t flags;
  OskError error;
};

TEST(OskApiTest, EntriesReturnTheirImplementationsResults) {
  ion_internal::ResetInterfaceGeneration();
  osk_testing::RecordingIon& ion = osk_testing::InstallRecordingIon(false);
  // Only the 4096-byte row may meet this failure; the 16-byte row with flags 0 must still succeed,
  // so it cannot depend on this allocation.
  ion.SetFailure(fake_ion::kIocAllocLegacy, ENOMEM);
  const ErrorCase cases[] = {
      {16, 1, OSK_INVALID_ARGUMENT}, {4096, 0, OSK_OUT_OF_MEMORY}, {16, 0, OSK_SUCCESS}};
  for (const ErrorCase& c : cases) {
    OskDeviceBufferHandle a = nullptr;
    OskDeviceBufferHandle b = nullptr;
    EXPECT_EQ(OskCreateDeviceBufferSimple(c.size, c.flags, &a), c.error);
    EXPECT_EQ(OskQuarnCreateDeviceBufferSimple(c.size, c.flags, &b), c.error);
    if (a != nullptr) {
      EXPECT_EQ(OskDeleteDeviceBuffer(a), OskQuarnDeleteDeviceBuffer(b));
    }
  }
  ion.ResetFailures();
}

TEST(OskApiDeathTest, JustInTimeEntriesEndTheProcess) {
  constexpr const char* kText = "This build does not support visa JIT compilation.";
  OskGraphHandle graph = nullptr;
  OskCompiledGraphHandle compiled = nullptr;
  OskFindPcgResult result;
  // EXPECT_DEATH runs each call in a child process, so the calls do not affect one another.
  EXPECT_DEATH(OskCreateGraphFromPipelineIr("g", "", 0, nullptr, nullptr, 0, &graph), kText);
  EXPECT_DEATH(OskCompileGraph(nullptr, nullptr, &compiled), kText);
  EXPECT_DEATH(OskSaveCompiledGraph("/tmp", OSK_kPcgFileName, "", nullptr), kText);
  EXPECT_DEATH(OskFindMatchingPrecompiledGraph("/tmp", OSK_kPcgFileName, "", nullptr, nullptr, 0,
                                               nullptr, &result),
               kText);
}

}  // namespace

// The runtime's process-wide state: the device's counted and uncounted
// acquisitions, the settings of the start-up and the deferred stacks.
#include "runtime/ipu/ipu.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/ipu/ipu_async_helpers.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

// Defined in a C source, so it needs C linkage here for the names to match.
extern "C" int IpuCUserSettings(void);

namespace {

using ipu_testing::RuntimeFakeDeviceTest;

// The C function sets 3000 ms and returns 0 only if the calls whose results it passes on also
// return 0. The time-out is process-wide, so it goes back to 0 for the tests that follow.
TEST(IpuSettingsTest, EntriesLinkFromC) {
  EXPECT_EQ(IpuCUserSettings(), 0);
  EXPECT_EQ(IPU::default_timeout_ns(), 3000000000LL);
  halide_ipu_set_default_timeout_ms(0);
}

// The case of 2148 ms is the telling one: 2148000000 ns is above the largest 32-bit signed value,
// 2147483647, so a product formed in int would overflow, whereas 2000 ms still fits.
TEST(IpuSettingsTest, DefaultTimeoutIsMillisecondsIn64Bits) {
  const struct {
    int ms;
    int64_t ns;
  } cases[] = {{0, 0}, {2000, 2000000000LL}, {2148, 2148000000LL}, {3000, 3000000000LL}};
  for (const auto& c : cases) {
    halide_ipu_set_default_timeout_ms(c.ms);
    EXPECT_EQ(IPU::default_timeout_ns(), c.ns) << c.ms;
  }
  halide_ipu_set_default_timeout_ms(0);
}

// 0x100 is a nonzero int whose low byte is 0, so it leaves asynchronous execution off, while 1
// turns it on.
TEST(IpuSettingsTest, AsyncExecutionTakesTheLowByte) {
  EXPECT_EQ(halide_ipu_set_async_execution(0x100), 0);
  EXPECT_FALSE(IPU::use_async_execution());
  halide_ipu_set_async_execution(1);
  EXPECT_TRUE(IPU::use_async_execution());
  halide_ipu_set_async_execution(0);
}

// Of 300 characters the first 255 stay. The shorter name set next must replace the long one
// completely, with nothing of it left behind and its trailing space kept.
TEST(IpuSettingsTest, PhaseNameKeepsItsFirst255Characters) {
  const std::string name(300, 'p');
  halide_ipu_profiler_set_phase_name(name.c_str());
  EXPECT_EQ(std::string(IPU::user_task_name()), name.substr(0, 255));
  halide_ipu_profiler_set_phase_name("DariroVere: ");
  EXPECT_STREQ(IPU::user_task_name(), "DariroVere: ");
}

// No device is acquired here, so the wait has to succeed without one.
TEST(IpuSettingsTest, JobQueueWaitInSynchronousModeDoesNothing) {
  halide_ipu_set_async_execution(0);
  EXPECT_EQ(halide_ipu_wait_for_job_queue_empty(nullptr), 0);
}

// Items 1 to 64 fit and the 65th trips the assertion. The pointers are made-up non-null values,
// and the adding happens in the death test's child process, so the stack of this process stays
// empty.
TEST(IpuDeathTest, SixtyFifthDeferredClusterContextFails) {
  EXPECT_DEATH(
      {
        for (int i = 0; i < 65; ++i) {
          IPU::deferred_cluster_contexts().Add(nullptr, reinterpret_cast<void*>(i + 1));
        }
      },
      "runtime/ipu/ipu_async_helpers:[0-9]+ Assert failed: current_index < max_num_items");
}

// The same limit check for pipeline contexts, which have 32 places: i = 32 is the 33rd addition.
TEST(IpuDeathTest, ThirtyThirdDeferredPipelineContextFails) {
  EXPECT_DEATH(
      {
        for (int i = 0; i < 33; ++i) {
          IPU::deferred_pipeline_contexts().Add(nullptr, reinterpret_cast<void*>(i + 1));
        }
      },
      "current_index < max_num_items");
}

TEST(IpuDeathTest, ReleaseWithoutAcquisitionFails) {
  EXPECT_DEATH(halide_ipu_release_hardware(),
               "runtime/ipu/ipu:[0-9]+ Assert failed: s->refcount > 0 && \"An IPU hardware "
               "resource hasn't been acquired previously.\"");
}

class IpuDeviceTest : public RuntimeFakeDeviceTest {};

// The count goes 1, 2, 1, 0. The device handle stays the same until the count reaches 0, when the
// handle becomes null and the device hash goes from 6 back to -1. The nonzero time-out selects the
// blocking allocation that the log line reports.
TEST_F(IpuDeviceTest, CountedAcquisitionsKeepTheDeviceUntilTheLastRelease) {
  halide_ipu_set_default_timeout_ms(2000);
  halide_ipu_acquire_hardware();
  OskDeviceHandle device = get_ipu_hardware_handle();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(IPU::hardware_state().hw_identifier.device_hash, 6);
  halide_ipu_acquire_hardware();
  EXPECT_EQ(get_ipu_hardware_handle(), device);
  halide_ipu_release_hardware();
  EXPECT_EQ(get_ipu_hardware_handle(), device);
  EXPECT_EQ(IPU::hardware_state().refcount, 1);
  halide_ipu_release_hardware();
  EXPECT_EQ(get_ipu_hardware_handle(), nullptr);
  EXPECT_EQ(IPU::hardware_state().hw_identifier.device_hash, -1);
  EXPECT_TRUE(Logged("Time to acquire IPU (blocking bulk allocation)"));
  halide_ipu_set_default_timeout_ms(0);
}

// The uncounted acquisition leaves the count at 0 and sets a flag instead. The counted one adopts
// the same device and raises the count to 1, so its release brings it to 0 and deletes the device,
// although the uncounted caller released nothing.
TEST_F(IpuDeviceTest, UncountedAcquisitionIsReusedAndDeletedByTheCountedRelease) {
  OskDeviceHandle device = get_or_acquire_ipu_hardware_handle();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(IPU::hardware_state().refcount, 0);
  EXPECT_TRUE(IPU::hardware_state().acquired_without_reference);
  EXPECT_EQ(get_or_acquire_ipu_hardware_handle(), device);
  halide_ipu_acquire_hardware();
  EXPECT_EQ(get_ipu_hardware_handle(), device);
  halide_ipu_release_hardware();
  EXPECT_EQ(get_ipu_hardware_handle(), nullptr);
  EXPECT_FALSE(IPU::hardware_state().acquired_without_reference);
}

// A time-out of 0 takes the other path of device creation, which is recognised by the missing log
// line about the blocking allocation.
TEST_F(IpuDeviceTest, NoTimeoutCreatesTheDeviceWithoutBlocking) {
  halide_ipu_set_default_timeout_ms(0);
  halide_ipu_acquire_hardware();
  EXPECT_NE(get_ipu_hardware_handle(), nullptr);
  EXPECT_FALSE(Logged("blocking bulk allocation"));
  EXPECT_TRUE(Logged("Time to reset IPU"));
  halide_ipu_release_hardware();
}

// Copies the strings, so that a snapshot stays as it was when further options are added.
std::vector<std::string> Options() {
  return std::vector<std::string>(IPU::simulator_options(),
                                  IPU::simulator_options() + IPU::num_simulator_options());
}

// The vector has the form of a command line: a placeholder program name first, then one
// "--key=value" entry per option. The second option must leave the first two entries unchanged,
// and the dirty mark stays set because no device has been created since.
bool AddTwoOptions() {
  halide_ipu_add_simulator_option("k", "v");
  const std::vector<std::string> first = Options();
  halide_ipu_add_simulator_option("dump_path", "/tmp/x");
  const std::vector<std::string> expected = {"dummy_binary", "--k=v", "--dump_path=/tmp/x"};
  return first == std::vector<std::string>(expected.begin(), expected.begin() + 2) &&
         Options() == expected && IPU::simulator_options_dirty();
}

// The options accumulate for the process, so each case runs in a child.
TEST_F(IpuDeviceTest, SimulatorOptionsFormAnArgumentVector) {
  EXPECT_EXIT(exit(AddTwoOptions() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Options take effect when the device is created. One added later leaves the dirty mark set, and
// the next pipeline begin stops on it. The expected text contains inner quotes because the
// assertion prints its condition as source text, with two adjacent string literals.
TEST_F(IpuDeviceTest, OptionsAddedWhileTheDeviceIsHeldAreRefused) {
  EXPECT_DEATH(
      {
        halide_ipu_acquire_hardware();
        halide_ipu_add_simulator_option("force_device_configure", "false");
        halide_ipu_pipeline_begin(nullptr, "P");
      },
      "runtime/ipu/ipu_pipeline_context:[0-9]+ Assert failed: simulator_options_dirty == false "
      "&& \"Simulator options are changed after the IPU hardware resource\" \" was created.");
}

// With the order reversed, options before acquisition, the new device takes them and the mark is
// cleared. It runs in a child process to keep the option out of the other tests.
TEST_F(IpuDeviceTest, NewDeviceTakesTheOptionsAndClearsTheMark) {
  EXPECT_EXIT(
      {
        halide_ipu_add_simulator_option("force_device_configure", "false");
        halide_ipu_acquire_hardware();
        bool ok = !IPU::simulator_options_dirty() && get_ipu_hardware_handle() != nullptr;
        halide_ipu_release_hardware();
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(IpuDeviceTest, FailedDeviceCreationReportsTheCall) {
  // Registering null takes the fake device away from this path, so creation fails. The report must
  // name the call as written; its parentheses are escaped because the expectation is a regular
  // expression.
  platform::RegisterFakeDevice("/dev/mosaro", nullptr);
  EXPECT_DEATH(halide_ipu_acquire_hardware(),
               "OskGetDeviceWithOptions\\(&device_description, num_simulator_options, "
               "simulator_options, &hw_handle\\) error: [0-9]+");
}

}  // namespace
